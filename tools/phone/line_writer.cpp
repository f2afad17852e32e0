#include "line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

namespace qwibit::phone {

struct LineWriter::Shared {
  Shared(int f, Limits l) : fd(f), limits(l) {}

  // Whether `count` more lines of `size` bytes in all fit now.
  bool fits(std::size_t count, std::size_t size) const {
    return queue.empty() || (queue.size() + count <= limits.lines && bytes + size <= limits.bytes);
  }
  void push(std::string line) {
    bytes += line.size();
    queue.push_back(std::move(line));
  }
  std::string pop() {
    std::string line = std::move(queue.front());
    queue.pop_front();
    bytes -= line.size();
    return line;
  }
  static std::string droppedNote(std::size_t count) { return std::to_string(count) + "条输出已丢弃"; }

  const int fd;
  const Limits limits;
  std::mutex mu;
  std::condition_variable wake;      // a line to write, or the end
  std::condition_variable finished;  // the thread has written everything
  std::deque<std::string> queue;
  std::size_t bytes = 0;
  std::size_t droppedSinceNote = 0;
  std::size_t droppedInAll = 0;
  bool ending = false;
  bool done = false;
};

namespace {

// The whole line and its line feed; a failed output loses the line.
void writeLine(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LineWriter::LineWriter(int fd, Limits limits)
    : shared_(std::make_shared<Shared>(fd, limits)), thread_([s = shared_] { run(s); }) {}

LineWriter::~LineWriter() {
  std::unique_lock lock(shared_->mu);
  shared_->ending = true;
  shared_->wake.notify_one();
  const bool done = shared_->finished.wait_for(lock, kFinishLimit, [&] { return shared_->done; });
  lock.unlock();
  // Blocked on an output that nobody reads: the thread holds what it uses
  // and ends with the process.
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void LineWriter::write(std::string line) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  std::string note = s.droppedSinceNote > 0 ? Shared::droppedNote(s.droppedSinceNote) : std::string();
  if (!s.fits(note.empty() ? 1 : 2, note.size() + line.size())) {
    ++s.droppedSinceNote;
    ++s.droppedInAll;
    return;
  }
  if (!note.empty()) s.push(std::move(note));
  s.droppedSinceNote = 0;
  s.push(std::move(line));
  s.wake.notify_one();
}

std::size_t LineWriter::dropped() const {
  std::lock_guard lock(shared_->mu);
  return shared_->droppedInAll;
}

void LineWriter::run(const std::shared_ptr<Shared>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->wake.wait(lock, [&] { return !s->queue.empty() || s->droppedSinceNote > 0 || s->ending; });
    std::string line;
    if (!s->queue.empty()) {
      line = s->pop();
    } else if (s->droppedSinceNote > 0) {
      // Nothing came after the dropped lines: the count goes out on its own.
      line = Shared::droppedNote(s->droppedSinceNote);
      s->droppedSinceNote = 0;
    } else {
      break;
    }
    lock.unlock();
    writeLine(s->fd, std::move(line));
    lock.lock();
  }
  s->done = true;
  s->finished.notify_all();
}

}  // namespace qwibit::phone
