// A local HTTP server for tests: listens on 127.0.0.1 at a free port, records
// every request, and answers with a replaceable responder (204 by default).
// Stops when destroyed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qwibit::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::string remoteAddr;
  int remotePort = 0;
};

class RecordingServer {
 public:
  using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;

  RecordingServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Responder respond;
      {
        std::lock_guard lock(mu_);
        respond = responder_;
      }
      if (respond) {
        respond(req, res);
      } else {
        res.status = 204;
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back({req.method, req.path, req.body, req.headers, req.remote_addr, req.remote_port});
      }
      cv_.notify_all();
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    // An idle kept-alive connection holds a worker until it times out, and
    // stop() waits for it: one request per connection keeps tests quick
    // (connection reuse is tested against a server of its own).
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_keep_alive_max_count(1);
    // The socket listens from here on, so requests made right after the
    // constructor returns are queued, not refused.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void respond(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Waits until at least n requests were recorded (bounded); returns them.
  std::vector<RecordedRequest> waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    return requests_;
  }

  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace qwibit::test
