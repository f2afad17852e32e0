// The delivery queues alone: workers that can't start, and workers' ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "actions/delivery.h"

namespace qwibit {
namespace {

using std::chrono::milliseconds;

// The names of the jobs that ran, in the order they ran.
class Ran {
 public:
  void add(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      names_.push_back(name);
    }
    cv_.notify_all();
  }
  // Waits (bounded) until `count` jobs have run.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return names_.size() >= count; });
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
};

// Starts threads, except that the first `failures` starts throw as
// std::thread does when the system has no thread to give.
class FlakyStarter {
 public:
  explicit FlakyStarter(int failures) : failuresLeft_(failures) {}
  ThreadStarter starter() {
    return [this](std::function<void()> body) {
      ++attempts_;
      if (failuresLeft_ > 0) {
        --failuresLeft_;
        throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
      }
      return std::thread(std::move(body));
    };
  }
  int attempts() const { return attempts_; }

 private:
  std::atomic<int> failuresLeft_;
  std::atomic<int> attempts_{0};
};

// A timer that the test fires by hand.
class ManualTimer {
 public:
  RetryTimer timer() {
    return [this](milliseconds delay, std::function<void()> retry) {
      std::lock_guard lock(mu_);
      delays_.push_back(delay);
      armed_.push_back(std::move(retry));
    };
  }
  // Runs the callbacks armed so far; returns how many there were.
  std::size_t fire() {
    std::vector<std::function<void()>> armed;
    {
      std::lock_guard lock(mu_);
      armed.swap(armed_);
    }
    for (auto& retry : armed) retry();
    return armed.size();
  }
  std::vector<milliseconds> delays() const {
    std::lock_guard lock(mu_);
    return delays_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<milliseconds> delays_;
  std::vector<std::function<void()>> armed_;
};

using Queues = DeliveryQueues<std::string>;

TEST(DeliveryQueues, AWorkerThatFailedToStartIsStartedAgain) {
  enum class Then { pushToAnotherQueue, pushToTheSameQueue, fireTheTimer, wait };
  struct {
    const char* note;
    int failures;  // thread starts that fail first
    Then then;
    std::vector<std::string> want;
    int workers;  // the threads that started in the end: one for each queue with work
  } cases[] = {
      {"the next push, to another queue", 1, Then::pushToAnotherQueue, {"first", "second"}, 2},
      {"the next push, to the same queue", 1, Then::pushToTheSameQueue, {"first", "second"}, 1},
      {"the timer", 1, Then::fireTheTimer, {"first"}, 1},
      {"the timer, again after each failure", 3, Then::fireTheTimer, {"first"}, 1},
      {"a wait, with no timer", 1, Then::wait, {"first"}, 1},
  };
  for (const auto& c : cases) {
    Ran ran;
    FlakyStarter starter(c.failures);
    ManualTimer timer;
    Queues queues(
        4, [&](std::string& job) { ran.add(job); }, {}, c.then == Then::wait ? RetryTimer{} : timer.timer(),
        starter.starter());
    queues.push("a", "first");
    // No thread took the job: it waits, and nothing runs it yet.
    EXPECT_EQ(queues.workers(), 0u) << c.note;
    EXPECT_TRUE(ran.names().empty()) << c.note;
    switch (c.then) {
      case Then::pushToAnotherQueue: queues.push("b", "second"); break;
      case Then::pushToTheSameQueue: queues.push("a", "second"); break;
      case Then::fireTheTimer:
        // One timer at a time, each armed by a failed start.
        for (int fired = 0; fired < c.failures; ++fired) {
          EXPECT_EQ(timer.delays().size(), static_cast<std::size_t>(fired + 1)) << c.note;
          EXPECT_EQ(timer.fire(), 1u) << c.note;
        }
        EXPECT_EQ(timer.delays(), std::vector<milliseconds>(c.failures, Queues::kRetryDelay)) << c.note;
        break;
      case Then::wait: break;
    }
    queues.waitIdle();
    auto names = ran.names();
    std::ranges::sort(names);  // two queues' jobs may run in either order
    EXPECT_EQ(names, c.want) << c.note;
    EXPECT_EQ(starter.attempts(), c.failures + c.workers) << c.note;
  }
}

TEST(DeliveryQueues, ATimerThatFiresAfterTheQueuesAreGoneDoesNothing) {
  ManualTimer timer;
  FlakyStarter starter(1);
  {
    Queues queues(
        1, [](std::string&) {}, {}, timer.timer(), starter.starter());
    queues.push("a", "job");
  }  // the destructor's own wait ran the job
  EXPECT_EQ(timer.fire(), 1u);
  EXPECT_EQ(starter.attempts(), 2);
}

// What a worker thread tears down after its last job (thread-local objects,
// OpenSSL's per-thread state) is gone once the queues are.
TEST(DeliveryQueues, DestructionWaitsForTheWorkerThreadsToEnd) {
  static std::atomic<int> threadsUsed{0};
  static std::atomic<int> tornDown{0};
  struct ThreadState {
    bool used = false;
    ~ThreadState() {
      if (!used) return;
      std::this_thread::sleep_for(milliseconds(100));
      ++tornDown;
    }
  };
  {
    Queues queues(3, [](std::string&) {
      thread_local ThreadState state;
      if (!state.used) ++threadsUsed;
      state.used = true;
    });
    for (const char* key : {"a", "b", "c"}) queues.push(key, "job");
    queues.waitIdle();
  }
  EXPECT_GT(threadsUsed.load(), 0);
  EXPECT_EQ(tornDown.load(), threadsUsed.load());
}

}  // namespace
}  // namespace qwibit
