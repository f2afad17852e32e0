// Delivery queues: the page's messages run one at a time per phone, in the
// order the page posted them, while different phones never wait for each
// other.
//
// Every message first goes through one intake queue, where it is read and
// handed to the queue of the phone it is for (or of the saves). A queue's jobs run one at a time on a worker thread.
// Workers exist only while some queue has work, and there are at most `maxWorkers` of them; a queue that has work and
// no worker waits for the next free one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "actions/dispatch.h"
#include "actions/mirror.h"
#include "device/device_link.h"

namespace qwibit {

// One unit of work: a message still to be read, an action already read, or
// an operation of a program's own.
struct Job {
  bool read = false;  // false: `message` is the page's JSON text
  std::string message;
  uiAction action;  // when read and `operation` is empty
  std::function<Status(DeviceLink&, Mirror&)> operation;
};

class DeliveryQueues {
 public:
  // The intake queue's key; no phone's key is empty.
  static constexpr std::string_view kIntake = "";

  // `run` carries out one job; it is called on a worker, never for two jobs
  // of one queue at once, and may call push(). It must not throw.
  DeliveryQueues(std::size_t maxWorkers, std::function<void(Job&)> run);
  // Waits until every queue is empty and every worker has ended.
  ~DeliveryQueues();
  DeliveryQueues(const DeliveryQueues&) = delete;
  DeliveryQueues& operator=(const DeliveryQueues&) = delete;

  // Appends a job to queue `key` and returns at once, starting a worker when
  // one is needed and allowed. A "realtime" action that finds a waiting
  // "realtime" action for the same address at the tail of its queue takes
  // its place: each carries the whole text, so one edit to the newest text
  // is the same as the two. Any thread.
  void push(std::string_view key, Job job);

  // Blocks until every queue is empty and no job is running.
  void waitIdle();
  // The same, but no later than `deadline`; false if work was left.
  bool waitIdleUntil(std::chrono::steady_clock::time_point deadline);

  std::size_t workers() const;      // running now
  std::size_t peakWorkers() const;  // most at once so far
  std::size_t maxWorkers() const { return maxWorkers_; }

 private:
  struct Queue {
    std::deque<Job> waiting;
    bool running = false;  // a worker holds this queue
  };

  void work() noexcept;
  void startWorkerLocked();

  const std::size_t maxWorkers_;
  const std::function<void(Job&)> run_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::unordered_map<std::string, Queue> queues_;
  std::deque<std::string> ready_;  // queues with work and no worker, oldest first
  std::size_t running_ = 0;        // queues held by a worker
  std::size_t workers_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace qwibit
