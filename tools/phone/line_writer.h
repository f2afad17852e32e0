// Writes lines to a file descriptor on a thread of its own, so that an output
// that nobody reads (a full pipe) never stops the thread that makes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace qwibit::phone {

class LineWriter {
 public:
  struct Limits {
    std::size_t lines = 1024;      // waiting to be written, at most
    std::size_t bytes = 8u << 20;  // likewise; a longer line still goes into an empty queue
  };

  // Writes to `fd`, which it does not own and which must stay open as long as
  // the process runs.
  LineWriter(int fd, Limits limits);
  explicit LineWriter(int fd) : LineWriter(fd, Limits{}) {}
  // Writes what is queued, waiting at most `kFinishLimit` for the output;
  // after that the thread is left to end with the process.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  static constexpr std::chrono::seconds kFinishLimit{2};

  // Queues `line` (without its line feed) and returns at once. When the queue
  // is full the line is dropped and counted; the count takes the place of
  // the lines dropped, as the line "<count>条输出已丢弃", as soon as there is
  // room. Any thread.
  void write(std::string line);

  // Lines dropped so far.
  std::size_t dropped() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace qwibit::phone
