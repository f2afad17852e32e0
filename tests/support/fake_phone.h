// A phone for delivery tests: applies every edit to the text it holds with the
// reference receiver's own reading and editing (without checking signatures;
// the receiver's own tests do that), and can be slowed down, held or taken down. Listens on 127.0.0.1
// at a free port; stops when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "receiver.h"
#include "support/recording_server.h"

namespace qwibit::test {

class FakePhone {
 public:
  // How long to hold request number `n` (from 1) before answering.
  using Delay = std::function<std::chrono::milliseconds(int n)>;

  explicit FakePhone(Delay delay = {}) : delay_(std::move(delay)) {
    server_.respond([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  }
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  std::string address() const { return server_.address(); }

  // While down, every request is answered 503 and nothing is applied.
  void setDown(bool down) { down_ = down; }

  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  int requests() const { return count_; }
  int mostInFlight() const { return mostInFlight_; }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    const int now = ++inFlight_;
    for (int seen = mostInFlight_; now > seen && !mostInFlight_.compare_exchange_weak(seen, now);) {
    }
    const int n = ++count_;
    if (delay_) std::this_thread::sleep_for(delay_(n));
    if (down_) {
      res.status = 503;
      res.set_content("down\n", "text/plain");
    } else {
      const auto edit = phone::readEdit(req.path, nlohmann::json::parse(req.body));
      if (edit) {
        std::lock_guard lock(mu_);
        phone::applyEdit(text_, *edit);
        res.status = 204;
      } else {
        res.status = edit.error().status;
      }
    }
    --inFlight_;
  }

  Delay delay_;
  mutable std::mutex mu_;
  std::string text_;
  std::atomic<bool> down_{false};
  std::atomic<int> count_{0}, inFlight_{0}, mostInFlight_{0};
  RecordingServer server_;  // last: stopped before the state its handler uses
};

}  // namespace qwibit::test
