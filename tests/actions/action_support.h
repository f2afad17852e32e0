// Helpers shared by the action tests: what a recorded request carried, the
// errors a keyboard reports, and a phone that holds its answers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "actions/keyboard.h"
#include "support/recording_server.h"

namespace qwibit {

inline void PrintTo(const Mirror::Entry& e, std::ostream* os) {
  *os << "{\"" << e.text << "\", " << (e.behind ? "behind" : "in step") << "}";
}

}  // namespace qwibit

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

// The errors a keyboard reports, in arrival order.
class Reports {
 public:
  Keyboard::Reporter reporter() {
    return [this](const Error& e) {
      {
        std::lock_guard lock(mu_);
        texts_.push_back(e.text);
      }
      cv_.notify_all();
    };
  }

  // Waits (bounded) until an error with exactly this text has arrived.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return std::ranges::find(texts_, text) != texts_.end(); });
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

// A page message, as the shell hands it over.
inline std::string uiMessage(const std::string& action, const std::string& ip, const std::string& text = "") {
  return nlohmann::json{{"action", action}, {"ip", ip}, {"text", text}}.dump();
}

// A keyboard of the test's own, signing with the build's development key.
inline std::unique_ptr<Keyboard> makeKeyboard(Reports& reports, std::size_t maxWorkers = Keyboard::kMaxWorkers) {
  return std::make_unique<Keyboard>(linkSettingsFromEnvironment(), reports.reporter(), Notifier(), maxWorkers);
}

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
