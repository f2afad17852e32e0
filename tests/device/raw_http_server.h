// A bare HTTP/1.1 server on 127.0.0.1 at a free port, for peers that a
// library server can't play: answers written byte for byte (any status line,
// any encoding), answers never sent, a count of accepted TCP connections to
// show keep-alive reuse, and every byte that arrived. Over TLS when given an
// SSL_CTX, or several taken in turn, one per connection (a peer whose key
// changes). One thread per connection; stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/handle.h"

namespace qwibit::test {

struct RawRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  int connection = 0;  // which accepted connection, counting from 1

  static bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  }
  std::size_t count(std::string_view name) const {
    return std::ranges::count_if(headers, [&](const auto& h) { return sameName(h.first, name); });
  }
  std::string header(std::string_view name) const {
    for (const auto& h : headers) {
      if (sameName(h.first, name)) return h.second;
    }
    return {};
  }
};

// The bytes to answer with; nullopt leaves the request unanswered, and the
// empty text closes the connection without an answer.
using RawHandler = std::function<std::optional<std::string>(const RawRequest&)>;

// "HTTP/1.1 <statusLine>" with a Content-Length for `body`.
inline std::string rawResponse(std::string_view statusLine, std::string_view body, std::string_view extraHeaders = "") {
  std::string r = "HTTP/1.1 ";
  r.append(statusLine).append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n");
  r.append(extraHeaders).append("\r\n").append(body);
  return r;
}

class RawHttpServer {
 public:
  // `record` false keeps no copy of the requests or bytes (for long benchmark
  // runs). With `tls`, every connection is served over TLS with that context.
  explicit RawHttpServer(RawHandler handler, bool record = true, std::shared_ptr<SSL_CTX> tls = nullptr)
      : RawHttpServer(std::move(handler), record,
                      tls ? std::vector{std::move(tls)} : std::vector<std::shared_ptr<SSL_CTX>>{}) {}
  // Connection n (counting from 1) is served with tls[(n - 1) % tls.size()].
  RawHttpServer(RawHandler handler, bool record, std::vector<std::shared_ptr<SSL_CTX>> tls)
      : handler_(std::move(handler)), record_(record), tls_(std::move(tls)) {
    listenFd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!listenFd_ || ::bind(listenFd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_.get(), 64) != 0 ||
        ::getsockname(listenFd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }

  ~RawHttpServer() {
    stopping_ = true;
    ::shutdown(listenFd_.get(), SHUT_RDWR);  // wakes accept()
    acceptThread_.join();
    listenFd_.reset();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(connThreads_);
    }
    for (auto& t : threads) t.join();
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return "http://" + address() + std::string(path); }
  int connectionsAccepted() const { return accepted_.load(); }
  long requestsServed() const { return served_.load(); }

  // Waits (bounded) until exactly `n` connections are open; false on time-out.
  bool waitForOpenConnections(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return liveChanged_.wait_for(lock, limit, [&] { return liveFds_.size() == n; });
  }
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Every byte that the connections read, in arrival order (over TLS, what
  // the records carried); what was recorded when the server was made so.
  std::string received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int number = ++accepted_;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      liveFds_.insert(fd);
      liveChanged_.notify_all();
      connThreads_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;

  void serve(int fd, int number) {
    Ssl ssl(nullptr, SSL_free);
    const bool tls = !tls_.empty();
    if (tls) {
      ssl.reset(SSL_new(tls_[static_cast<std::size_t>(number - 1) % tls_.size()].get()));
      if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) ssl.reset();
    }
    std::string in;
    char buf[16384];
    bool open = !tls || ssl;
    while (open) {
      RawRequest req;
      std::size_t used = 0;
      while (!(used = parse(in, req))) {
        // What no HTTP request starts with (a TLS hello, say) is answered as
        // a plain server would, and the connection closed.
        if (!in.empty() && !(in[0] >= 'A' && in[0] <= 'Z')) {
          sendAll(fd, ssl.get(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          open = false;
          break;
        }
        const ssize_t n = ssl ? SSL_read(ssl.get(), buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        in.append(buf, static_cast<std::size_t>(n));
        if (record_) {
          std::lock_guard lock(mu_);
          received_.append(buf, static_cast<std::size_t>(n));
        }
      }
      if (!open) break;
      in.erase(0, used);
      req.connection = number;
      ++served_;
      if (record_) {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      const std::optional<std::string> answer = handler_(req);
      if (!answer) continue;       // silent: the peer waits until it gives up
      if (answer->empty()) break;  // hangs up without a word
      if (!sendAll(fd, ssl.get(), *answer)) break;
      const std::string_view head = std::string_view(*answer).substr(0, answer->find("\r\n\r\n"));
      if (containsNoCase(head, "connection: close") || RawRequest::sameName(req.header("Connection"), "close")) {
        break;
      }
    }
    ssl.reset();
    std::lock_guard lock(mu_);
    liveFds_.erase(fd);
    ::close(fd);
    liveChanged_.notify_all();
  }

  static bool sendAll(int fd, SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                            : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static bool containsNoCase(std::string_view hay, std::string_view needle) {
    auto it = std::ranges::search(hay, needle, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
    return !it.empty();
  }

  // Bytes of one whole request at the front of `in`, or 0 while incomplete.
  static std::size_t parse(std::string_view in, RawRequest& req) {
    const std::size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return 0;
    req = RawRequest{};
    std::string_view head = in.substr(0, headEnd);
    bool requestLine = true;
    while (!head.empty()) {
      const std::size_t eol = std::min(head.find("\r\n"), head.size());
      const std::string_view line = head.substr(0, eol);
      head.remove_prefix(std::min(head.size(), eol + 2));
      if (requestLine) {
        // METHOD SP target SP version
        const std::size_t sp = line.find(' ');
        req.method = line.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
        req.target = rest.substr(0, rest.find(' '));
        requestLine = false;
        continue;
      }
      const std::size_t colon = line.find(':');
      std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    const std::size_t bodyStart = headEnd + 4;
    if (RawRequest::sameName(req.header("Transfer-Encoding"), "chunked")) {
      // Kept raw: enough to see that the body came in chunks.
      const std::size_t end = in.find("0\r\n\r\n", bodyStart);
      if (end == std::string_view::npos) return 0;
      req.body = in.substr(bodyStart, end + 5 - bodyStart);
      return end + 5;
    }
    const std::string length = req.header("Content-Length");
    std::size_t n = 0;
    std::from_chars(length.data(), length.data() + length.size(), n);
    if (in.size() < bodyStart + n) return 0;
    req.body = in.substr(bodyStart, n);
    return bodyStart + n;
  }

  RawHandler handler_;
  bool record_ = true;
  std::vector<std::shared_ptr<SSL_CTX>> tls_;
  std::atomic<long> served_{0};
  Fd listenFd_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::condition_variable liveChanged_;
  std::set<int> liveFds_;
  std::vector<std::thread> connThreads_;
  std::vector<RawRequest> requests_;
  std::string received_;
};

}  // namespace qwibit::test
