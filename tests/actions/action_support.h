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
#include "config/address_store.h"
#include "config/last_ip.h"
#include "device/device_link.h"
#include "support/memory_phone.h"
#include "support/recording_server.h"

namespace qwibit {

inline void PrintTo(const Mirror::Entry& e, std::ostream* os) {
  *os << "{\"" << e.text << "\", " << (e.behind ? "behind \"" + e.page + "\"" : "in step") << "}";
}

}  // namespace qwibit

namespace qwibit::test {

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

// A keyboard of the test's own, saving to the test's HOME: over `link`, or
// over a link of its own that signs with the build's development key.
class TestKeyboard {
 public:
  TestKeyboard(PhoneLink* link, Reports& reports, std::size_t maxWorkers, Keyboard::PageCalls page = {})
      : device_(link ? nullptr : std::make_unique<DeviceLink>(linkSettingsFromEnvironment())),
        keyboard_(link ? *link : *device_, addresses_, reports.reporter(), std::move(page), maxWorkers) {}
  Keyboard* operator->() { return &keyboard_; }

 private:
  std::unique_ptr<DeviceLink> device_;
  AddressStore addresses_{ipConfigPath()};
  Keyboard keyboard_;  // last: waits for its work before the rest goes
};

inline TestKeyboard makeKeyboard(Reports& reports, std::size_t maxWorkers = Keyboard::kMaxWorkers) {
  return TestKeyboard(nullptr, reports, maxWorkers);
}

inline TestKeyboard makeKeyboard(Reports& reports, PhoneLink& link, Keyboard::ReturnSettled settled = {}) {
  return TestKeyboard(&link, reports, Keyboard::kMaxWorkers, {.returnSettled = std::move(settled), .readSettled = {}});
}

inline TestKeyboard makeKeyboard(Reports& reports, PhoneLink& link, Keyboard::ReadSettled read) {
  return TestKeyboard(&link, reports, Keyboard::kMaxWorkers, {.returnSettled = {}, .readSettled = std::move(read)});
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
