// Delivery queues: named queues whose jobs run one at a time each, in the
// order they were pushed, while different queues never wait for each other.
// The keyboard keeps one queue per phone, one for the page's messages still
// to be read and one for the saves.
//
// A queue's jobs run one at a time on a worker thread. Workers exist only
// while some queue has work, and there are at most `maxWorkers` of them; a
// queue that has work and no worker waits for the next free one.
//
// A worker that can't start (EAGAIN under a pids cgroup, RLIMIT_NPROC, low
// memory) is tried again on every later push to any queue, by every wait,
// and by the retry timer when one is given, while work waits for a worker.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qwibit {

// Calls `retry` once, `delay` from now, on a thread of the caller's own (the
// app's event loop). Any thread.
using RetryTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> retry)>;

// Starts a thread that runs `body`; throws std::system_error when it can't,
// as std::thread does. Tests hand in one that fails.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

inline std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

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

  // How long work waits for another try after a worker failed to start.
  static constexpr std::chrono::milliseconds kRetryDelay{50};

  // `timer`, when given, tries again kRetryDelay after a failed start, for as
  // long as work waits with no worker; it may outlive the queues.
  DeliveryQueues(std::size_t maxWorkers, Run run, Absorb absorb = {}, RetryTimer timer = {},
                 ThreadStarter starter = startThread)
      : maxWorkers_(std::max<std::size_t>(maxWorkers, 1)),
        run_(std::move(run)),
        absorb_(std::move(absorb)),
        timer_(std::move(timer)),
        starter_(std::move(starter)),
        alive_(std::make_shared<Alive>(this)) {}
  // Waits until every queue is empty and every worker thread has ended,
  // thread-local teardown included, so that what the workers used (OpenSSL's
  // per-thread state among it) may go once it returns.
  ~DeliveryQueues() {
    {
      std::lock_guard guard(alive_->mu);
      alive_->queues = nullptr;
    }
    std::unique_lock lock(mu_);
    waitLocked(lock, std::chrono::steady_clock::time_point::max());
    std::vector<std::thread> ended = std::move(ended_);
    lock.unlock();
    for (std::thread& t : ended) t.join();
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
    if (!queue.waiting.empty() && absorb_ && absorb_(queue.waiting.back(), job)) {
      startWorkersLocked();
      return;
    }
    const bool wasIdle = queue.waiting.empty() && !queue.running;
    queue.waiting.push_back(std::move(job));
    if (wasIdle) ready_.push_back(it->first);
    // Also when this queue was busy: work of any queue may be waiting for a
    // worker that failed to start.
    startWorkersLocked();
  }

  // Blocks until every queue is empty and no job is running.
  void waitIdle() {
    std::unique_lock lock(mu_);
    waitLocked(lock, std::chrono::steady_clock::time_point::max());
  }
  // The same, but no later than `deadline`; false if work was left.
  bool waitIdleUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return waitLocked(lock, deadline);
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
  // What the retry timer reaches the queues through: null once they are
  // being destroyed.
  struct Alive {
    explicit Alive(DeliveryQueues* q) : queues(q) {}
    std::mutex mu;
    DeliveryQueues* queues;
  };

  bool idleLocked() const { return workers_ == 0 && ready_.empty(); }

  // Waits for idleness, trying to start a worker every kRetryDelay while work
  // waits with none.
  bool waitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const auto until = deadline - now > kRetryDelay ? now + kRetryDelay : deadline;
      if (idle_.wait_until(lock, until, [&] { return idleLocked(); })) return true;
      if (until == deadline) return false;
      startWorkersLocked();
    }
  }

  // One worker for each queue that is running or ready, up to the bound. A
  // worker that pushes from a queue with nothing more to do takes the new
  // work itself once its job ends: one thread start less per message.
  void startWorkersLocked() {
    std::size_t wanted = running_ + ready_.size();
    if (working_.queues == this && working_.queue && working_.queue->waiting.empty() && wanted > 0) --wanted;
    wanted = std::min(wanted, maxWorkers_);
    while (workers_ < wanted) {
      if (!startWorkerLocked()) return armRetryLocked();
    }
  }

  bool startWorkerLocked() {
    std::thread thread;
    try {
      thread = starter_([this] { work(); });
    } catch (const std::system_error&) {
      return false;
    }
    // The worker's first step takes the lock this thread holds, so its handle
    // is in place before it looks for it.
    const std::thread::id id = thread.get_id();
    threads_.emplace(id, std::move(thread));
    ++workers_;
    peak_ = std::max(peak_, workers_);
    return true;
  }

  void armRetryLocked() {
    if (!timer_ || retryArmed_) return;
    retryArmed_ = true;
    timer_(kRetryDelay, [alive = alive_] {
      std::lock_guard guard(alive->mu);
      if (!alive->queues) return;
      std::lock_guard lock(alive->queues->mu_);
      alive->queues->retryArmed_ = false;
      alive->queues->startWorkersLocked();
    });
  }

  void work() noexcept {
    std::unique_lock lock(mu_);
    // Workers that ended before this one started are joined here, so that
    // ended threads never pile up unjoined.
    if (!ended_.empty()) {
      std::vector<std::thread> ended = std::move(ended_);
      ended_.clear();
      lock.unlock();
      for (std::thread& t : ended) t.join();
      lock.lock();
    }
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
      startWorkersLocked();
    }
    const auto self = threads_.find(std::this_thread::get_id());
    ended_.push_back(std::move(self->second));
    threads_.erase(self);
    --workers_;
    if (idleLocked()) idle_.notify_all();
  }

  const std::size_t maxWorkers_;
  const Run run_;
  const Absorb absorb_;
  const RetryTimer timer_;
  const ThreadStarter starter_;
  const std::shared_ptr<Alive> alive_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::unordered_map<std::string, Queue> queues_;
  std::deque<std::string> ready_;  // queues with work and no worker, oldest first
  std::size_t running_ = 0;        // queues held by a worker
  std::size_t workers_ = 0;
  std::size_t peak_ = 0;
  bool retryArmed_ = false;
  std::unordered_map<std::thread::id, std::thread> threads_;  // the workers running
  std::vector<std::thread> ended_;                            // workers that ended, not yet joined
};

}  // namespace qwibit
