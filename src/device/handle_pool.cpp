#include "device/handle_pool.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

namespace qwibit {

HandlePool::HandlePool(std::size_t maxIdle, std::chrono::milliseconds idleTimeout)
    : maxIdle_(maxIdle), idleTimeout_(idleTimeout) {}

HandlePool::~HandlePool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (closer_.joinable()) closer_.join();
}

Easy HandlePool::take(std::string_view origin, CURLSH* sessions) {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // This thread's own last handle first: handing handles from thread to
      // thread cost concurrent senders about a third of their throughput.
      const auto self = std::this_thread::get_id();
      auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const Idle& i) { return i.origin == origin && i.user == self; });
      if (it == idle_.rend()) {
        it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& i) { return i.origin == origin; });
      }
      auto pick = it != idle_.rend() ? std::prev(it.base()) : std::prev(idle_.end());
      Easy h = std::move(pick->handle);
      idle_.erase(pick);
      return h;
    }
  }
  Easy made(curl_easy_init());
  if (made && sessions) curl_easy_setopt(made.get(), CURLOPT_SHARE, sessions);
  return made;
}

void HandlePool::give(Easy h, std::string_view origin) {
  curl_easy_reset(h.get());
  Easy evicted;
  std::thread finished;
  {
    std::lock_guard lock(mu_);
    if (idle_.size() >= maxIdle_) {
      evicted = std::move(idle_.front().handle);
      idle_.erase(idle_.begin());
    }
    idle_.push_back({std::move(h), std::string(origin), Clock::now(), std::this_thread::get_id()});
    // A closer that runs already times the older handles first and finds
    // this one when it wakes.
    if (!closerRunning_) {
      finished = std::move(closer_);
      try {
        closer_ = std::thread([this] { closeExpired(); });
        closerRunning_ = true;
      } catch (const std::system_error&) {
        // No thread now: the next handle given back tries again.
      }
    }
  }
  if (finished.joinable()) finished.join();  // it has ended or is ending
  // `evicted` closes its connection here, outside the lock.
}

void HandlePool::closeExpired() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (idle_.empty()) break;
    const Clock::time_point now = Clock::now();
    if (now < idle_.front().since + idleTimeout_) {
      changed_.wait_until(lock, idle_.front().since + idleTimeout_);
      continue;
    }
    std::vector<Easy> expired;
    while (!idle_.empty() && idle_.front().since + idleTimeout_ <= now) {
      expired.push_back(std::move(idle_.front().handle));
      idle_.erase(idle_.begin());
    }
    lock.unlock();
    expired.clear();
    lock.lock();
  }
  closerRunning_ = false;
}

}  // namespace qwibit
