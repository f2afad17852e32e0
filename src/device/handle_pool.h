// The transport's idle libcurl handles, each holding at most one open
// connection, kept for the next request. A thread of the pool's own closes
// the ones idle for longer than the limit, so that the phone is not left
// holding sockets; it runs only while handles are idle, so that an idle app
// has no thread. Only the transport's own files include this.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/curl_setup.h"

namespace qwibit {

class HandlePool {
 public:
  // At most `maxIdle` handles are kept (the oldest is closed to make room),
  // each for at most `idleTimeout`.
  HandlePool(std::size_t maxIdle, std::chrono::milliseconds idleTimeout);
  // Closes every idle handle and stops the closer.
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // A handle that last went to `origin` if one is idle (this thread's own
  // first), else another idle one, else a new one joined to `sessions`
  // (which a reset keeps; null for none). Empty when libcurl can't make one.
  // Safe from any thread.
  Easy take(std::string_view origin, CURLSH* sessions);

  // Keeps `h`, whose last request went to `origin`, with its connection;
  // forgets every option and pointer of that request. Safe from any thread.
  void give(Easy h, std::string_view origin);

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    Easy handle;
    std::string origin;
    Clock::time_point since;
    std::thread::id user;  // the thread that used it last
  };

  void closeExpired();

  const std::size_t maxIdle_;
  const std::chrono::milliseconds idleTimeout_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool closerRunning_ = false;
  std::vector<Idle> idle_;  // oldest first: handles come back in time order
  std::thread closer_;
};

}  // namespace qwibit
