// How often a page whose web process ended is loaded again. A page that
// takes its web process down each time it loads would otherwise reload for
// ever; after a few quick ends the shell stops and says so. Plain C++, so
// that both shells use it.
#pragma once

#include <chrono>
#include <deque>

namespace qwibit::shell {

class ReloadBudget {
 public:
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Whether an end of the web process at `now` may reload the page: true
  // while fewer than kMaxReloads reloads were allowed in the kWindow before
  // it, and then counts this one. Calls come in time order; one thread.
  bool allow(std::chrono::steady_clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
    if (reloads_.size() >= static_cast<std::size_t>(kMaxReloads)) return false;
    reloads_.push_back(now);
    return true;
  }

 private:
  std::deque<std::chrono::steady_clock::time_point> reloads_;  // allowed, within kWindow
};

}  // namespace qwibit::shell
