/*
 * Queued tasks run on threads started on demand, each looping in work() until shutdown() has set
 * stopping_ and the queue is empty. mu_ guards the shared state and is released while a task runs.
 */
#include "connection_pool.h"

#include <system_error>

namespace qwibit::phone {

ConnectionPool::ConnectionPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  // A notified thread counts as idle until it wakes, so the queue's length is compared: two tasks
  // and one idle thread start another.
  if (tasks_.size() > idle_ && threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Out of threads for now: the task waits for a running one.
    }
  }
  wake_.notify_one();
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Swapped out so that the joins happen without mu_, which the threads need to finish; a second
    // call finds none to join.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

std::size_t ConnectionPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void ConnectionPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, nothing left to run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace qwibit::phone
