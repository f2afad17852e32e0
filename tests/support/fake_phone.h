// A phone for delivery tests: applies every edit to the text it holds, as the
// receiving app does (without checking signatures; the receiver's own tests
// do that), and can be slowed down, held or taken down. Listens on 127.0.0.1
// at a free port; stops when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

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
  // Code points from the end of `s`.
  static void dropLast(std::string& s, long n) {
    while (n-- > 0 && !s.empty()) {
      std::size_t i = s.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
      s.resize(i);
    }
  }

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
      const nlohmann::json body = nlohmann::json::parse(req.body);
      std::lock_guard lock(mu_);
      if (req.path == "/insert") text_ += body.at("text").get<std::string>();
      if (req.path == "/key/return") text_ += body.at("text").get<std::string>() + "\n";
      if (req.path == "/delete") dropLast(text_, body.at("count").get<long>());
      if (req.path == "/input") {
        dropLast(text_, body.at("delete").get<long>());
        text_ += body.at("insert").get<std::string>();
      }
      res.status = 204;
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
