#include "actions/delivery.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace qwibit {
namespace {

// A realtime action read from the page: it carries the page's whole text, so
// a newer one for the same address can take its place.
bool isRealtime(const Job& job) { return job.read && !job.operation && job.action.Action == "realtime"; }

// The queues and the queue that this thread is working for, if any.
thread_local const void* workingFor = nullptr;
thread_local const void* workingOn = nullptr;

}  // namespace

DeliveryQueues::DeliveryQueues(std::size_t maxWorkers, std::function<void(Job&)> run)
    : maxWorkers_(std::max<std::size_t>(maxWorkers, 1)), run_(std::move(run)) {}

DeliveryQueues::~DeliveryQueues() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return workers_ == 0; });
}

void DeliveryQueues::push(std::string_view key, Job job) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(std::string(key));
  if (it == queues_.end()) it = queues_.emplace(std::string(key), Queue{}).first;
  Queue& queue = it->second;
  if (!queue.waiting.empty() && isRealtime(job) && isRealtime(queue.waiting.back()) &&
      queue.waiting.back().action.IP == job.action.IP) {
    queue.waiting.back().action.Text = std::move(job.action.Text);
    return;
  }
  const bool wasIdle = queue.waiting.empty() && !queue.running;
  queue.waiting.push_back(std::move(job));
  if (wasIdle) {
    ready_.push_back(it->first);
    // One worker for each queue that is running or ready, up to the bound. A
    // worker that pushes from a queue with nothing more to do takes the new
    // work itself once its job ends: one thread start less per message.
    std::size_t busy = running_;
    if (workingFor == this && workingOn && static_cast<const Queue*>(workingOn)->waiting.empty()) --busy;
    if (workers_ < maxWorkers_ && workers_ < busy + ready_.size()) startWorkerLocked();
  }
}

void DeliveryQueues::startWorkerLocked() {
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    // No thread now: the work stays queued for a worker that ends its job or
    // for the next push, which tries again.
    return;
  }
  ++workers_;
  peak_ = std::max(peak_, workers_);
}

void DeliveryQueues::work() noexcept {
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
    workingFor = this;
    workingOn = &queue;
    run_(job);
    workingFor = workingOn = nullptr;
    lock.lock();

    queue.running = false;
    --running_;
    // To the back of the line, so that a busy phone does not starve others
    // when every worker is taken.
    if (!queue.waiting.empty()) ready_.push_back(key);
    // Work that came in while this job ran may have counted on this worker;
    // it can take only one queue, so the others get workers of their own.
    if (workers_ < maxWorkers_ && workers_ < running_ + ready_.size()) startWorkerLocked();
  }
  --workers_;
  if (workers_ == 0) idle_.notify_all();
}

void DeliveryQueues::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return workers_ == 0 && ready_.empty(); });
}

bool DeliveryQueues::waitIdleUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, deadline, [&] { return workers_ == 0 && ready_.empty(); });
}

std::size_t DeliveryQueues::workers() const {
  std::lock_guard lock(mu_);
  return workers_;
}

std::size_t DeliveryQueues::peakWorkers() const {
  std::lock_guard lock(mu_);
  return peak_;
}

}  // namespace qwibit
