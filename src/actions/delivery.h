// Delivery queues: named queues whose jobs run one at a time each, in the
// order they were pushed, while different queues never wait for each other.
// The keyboard keeps one queue per phone, one for the page's messages still
// to be read and one for the saves.
//
// A queue's jobs run one at a time on a worker thread. Workers exist only
// while some queue has work, and there are at most `maxWorkers` of them; a
// queue that has work and no worker waits for the next free one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qwibit {

template <class Job>
class DeliveryQueues {
 public:
  // Carries out one job; called on a worker, never for two jobs of one queue
  // at once, and may call push(). It must not throw.
  using Run = std::function<void(Job&)>;
  // Called under the queues' lock when `incoming` is pushed behind `waiting`
  // (the queue's last job, not started): true when `waiting` has taken in
  // `incoming`, which is then dropped. Pure; must not call back.
  using Absorb = std::function<bool(Job& waiting, Job& incoming)>;

  DeliveryQueues(std::size_t maxWorkers, Run run, Absorb absorb = {})
      : maxWorkers_(std::max<std::size_t>(maxWorkers, 1)), run_(std::move(run)), absorb_(std::move(absorb)) {}
  // Waits until every queue is empty and every worker has ended.
  ~DeliveryQueues() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return workers_ == 0; });
  }
  DeliveryQueues(const DeliveryQueues&) = delete;
  DeliveryQueues& operator=(const DeliveryQueues&) = delete;

  // Appends a job to queue `key` (or lets the waiting tail absorb it) and
  // returns at once, starting a worker when one is needed and allowed. Any
  // thread.
  void push(std::string_view key, Job job) {
    std::lock_guard lock(mu_);
    auto it = queues_.find(std::string(key));
    if (it == queues_.end()) it = queues_.emplace(std::string(key), Queue{}).first;
    Queue& queue = it->second;
    if (!queue.waiting.empty() && absorb_ && absorb_(queue.waiting.back(), job)) return;
    const bool wasIdle = queue.waiting.empty() && !queue.running;
    queue.waiting.push_back(std::move(job));
    if (!wasIdle) return;
    ready_.push_back(it->first);
    // One worker for each queue that is running or ready, up to the bound. A
    // worker that pushes from a queue with nothing more to do takes the new
    // work itself once its job ends: one thread start less per message.
    std::size_t busy = running_;
    if (working_.queues == this && working_.queue && working_.queue->waiting.empty()) --busy;
    if (workers_ < maxWorkers_ && workers_ < busy + ready_.size()) startWorkerLocked();
  }

  // Blocks until every queue is empty and no job is running.
  void waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return workers_ == 0 && ready_.empty(); });
  }
  // The same, but no later than `deadline`; false if work was left.
  bool waitIdleUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return idle_.wait_until(lock, deadline, [&] { return workers_ == 0 && ready_.empty(); });
  }

  std::size_t workers() const {  // running now
    std::lock_guard lock(mu_);
    return workers_;
  }
  std::size_t peakWorkers() const {  // most at once so far
    std::lock_guard lock(mu_);
    return peak_;
  }
  std::size_t maxWorkers() const { return maxWorkers_; }

 private:
  struct Queue {
    std::deque<Job> waiting;
    bool running = false;  // a worker holds this queue
  };
  // The queue whose job this thread is running, if it is a worker.
  struct Working {
    const DeliveryQueues* queues = nullptr;
    const Queue* queue = nullptr;
  };
  static inline thread_local Working working_;

  void startWorkerLocked() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      // No thread now: the work stays queued for a worker that ends its job
      // or for the next push, which tries again.
      return;
    }
    ++workers_;
    peak_ = std::max(peak_, workers_);
  }

  void work() noexcept {
    std::unique_lock lock(mu_);
    while (!ready_.empty()) {
      const std::string key = std::move(ready_.front());
      ready_.pop_front();
      Queue& queue = queues_.at(key);
      queue.running = true;
      ++running_;
      Job job = std::move(queue.waiting.front());
      queue.waiting.pop_front();

      lock.unlock();
      working_ = {this, &queue};
      run_(job);
      working_ = {};
      lock.lock();

      queue.running = false;
      --running_;
      // To the back of the line, so that a busy phone does not starve others
      // when every worker is taken.
      if (!queue.waiting.empty()) ready_.push_back(key);
      // Work that came in while this job ran may have counted on this
      // worker; it can take only one queue, so the others get workers of
      // their own.
      if (workers_ < maxWorkers_ && workers_ < running_ + ready_.size()) startWorkerLocked();
    }
    --workers_;
    if (workers_ == 0) idle_.notify_all();
  }

  const std::size_t maxWorkers_;
  const Run run_;
  const Absorb absorb_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::unordered_map<std::string, Queue> queues_;
  std::deque<std::string> ready_;  // queues with work and no worker, oldest first
  std::size_t running_ = 0;        // queues held by a worker
  std::size_t workers_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace qwibit
