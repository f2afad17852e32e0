// The threads that serve the receiver's connections.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qwibit::phone {

// httplib runs each accepted connection as one task, for as long as the
// connection lives: a keep-alive connection waiting for its next request, or
// a client sending its request slowly, holds its thread all that time. So a
// fixed pool is stalled by as many idle clients as it has threads. This pool
// starts a thread whenever a connection arrives and none is free, up to
// `maxThreads`; beyond that, connections wait in arrival order. Threads stay
// once started, parked while idle, until shutdown().
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t maxThreads);
  ~ConnectionPool() override;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Queues `task` and starts a thread for it if every thread is busy and
  // the limit allows. If a thread cannot be started, the task waits for a
  // running one. Called by httplib's accept loop.
  void enqueue(std::function<void()> task) override;

  // Runs the queued tasks, then joins every thread. Called once by httplib
  // when the server stops.
  void shutdown() override;

  // How many threads have been started.
  std::size_t threads() const;

 private:
  void work();

  const std::size_t maxThreads_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qwibit::phone
