// Helpers shared by the action tests: what a recorded request carried, the
// alert recorder, and mirror keys that no other test uses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "support/recording_server.h"

namespace qwibit::test {

// One request as the phone saw it: its path and its action fields (the body
// without the signed envelope).
struct Sent {
  std::string path;
  nlohmann::json fields;

  bool operator==(const Sent&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "POST " << s.path << " " << s.fields.dump();
  }
};

inline Sent sentOf(const RecordedRequest& r) {
  nlohmann::json body = nlohmann::json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
    for (const char* envelope : {"keyId", "nonce", "sig", "ts"}) body.erase(envelope);
  }
  return {r.path, body};
}

inline std::vector<Sent> sentOf(const std::vector<RecordedRequest>& requests) {
  std::vector<Sent> out;
  for (const auto& r : requests) out.push_back(sentOf(r));
  return out;
}

// A mirror key of its own that still reaches `server`: the mirror keys on the
// address as typed, while the URL drops trailing slashes.
inline std::string freshAddress(const RecordingServer& server) {
  static std::atomic<int> next{1};
  return "http://" + server.address() + std::string(static_cast<std::size_t>(next++), '/');
}

// Every alert of the process, in arrival order. Never destroyed: tasks are
// detached and may report after the test that started them has ended.
class AlertRecorder {
 public:
  static AlertRecorder& instance() {
    static AlertRecorder& recorder = *new AlertRecorder;
    return recorder;
  }

  void install() { setAlertHandler(&AlertRecorder::record); }

  // Waits (bounded) until an alert with exactly this message has arrived.
  bool waitFor(const std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& a : alerts_) {
        if (a.second == message) return true;
      }
      return false;
    });
  }

  std::vector<std::pair<std::string, std::string>> alerts() {
    std::lock_guard lock(mu_);
    return alerts_;
  }

 private:
  static void record(const char* title, const char* message) {
    AlertRecorder& self = instance();
    {
      std::lock_guard lock(self.mu_);
      self.alerts_.emplace_back(title ? title : "", message ? message : "");
    }
    self.cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> alerts_;  // title, message
};

// A responder that holds every request until released: a phone that takes
// the connection and does not answer.
class Gate {
 public:
  void hold(const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    res.status = 204;
  }
  bool waitEntered(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return entered_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

}  // namespace qwibit::test
