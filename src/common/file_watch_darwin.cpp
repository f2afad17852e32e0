// kqueue: each watched file and folder is held open (O_EVTONLY, which does
// not keep a volume from being ejected) for EVFILT_VNODE events; a thread of
// the watch's own counts them and opens everything again after each, since
// the file or a folder may now be another. A folder's NOTE_WRITE says only
// that some entry changed, so any change in a watched folder counts.
#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/file_io.h"
#include "common/file_watch.h"
#include "common/handle.h"

namespace qwibit {
namespace {

constexpr unsigned kVnodeEvents = NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;

class KqueueWatch final : public FileWatch {
 public:
  explicit KqueueWatch(std::vector<std::string> paths) : paths_(std::move(paths)) {
    queue_ = Fd(::kqueue());
    if (!queue_) return;
    // The user event that stops the thread.
    struct kevent stop;
    EV_SET(&stop, 1, EVFILT_USER, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    if (::kevent(queue_.get(), &stop, 1, nullptr, 0, nullptr) != 0 || !arm()) return;
    armed_.store(true);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      armed_.store(false);  // no thread to watch with: every look asks the file system
    }
  }

  ~KqueueWatch() override {
    if (!thread_.joinable()) return;
    struct kevent stop;
    EV_SET(&stop, 1, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
    ::kevent(queue_.get(), &stop, 1, nullptr, 0, nullptr);
    thread_.join();
  }

  std::optional<std::uint64_t> changes() const override {
    if (!armed_.load(std::memory_order_acquire)) return std::nullopt;
    return count_.load(std::memory_order_acquire);
  }

 private:
  // Opens and registers every watched file and folder anew (closing a
  // descriptor takes its registration away); false when one can't be.
  bool arm() {
    opened_.clear();
    for (const std::string& path : paths_) {
      if (!watchPath(path)) return false;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) != nullptr && !watchPath(real)) return false;
      }
    }
    return true;
  }

  // false only for a failure other than the thing not being there.
  bool add(const std::string& where) {
    Fd fd(::open(where.c_str(), O_EVTONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT || errno == ENOTDIR;
    struct kevent change;
    EV_SET(&change, static_cast<uintptr_t>(fd.get()), EVFILT_VNODE, EV_ADD | EV_CLEAR, kVnodeEvents, 0, nullptr);
    if (::kevent(queue_.get(), &change, 1, nullptr, 0, nullptr) != 0) return false;
    opened_.push_back(std::move(fd));
    return true;
  }

  bool watchPath(const std::string& path) {
    if (!path.starts_with('/')) return false;
    // The folders from the root down; a folder above that is replaced or
    // renamed changes its parent's entries.
    const std::string folder = parentDir(path);
    for (std::size_t slash = 0; slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      if (!add(slash == 0 ? "/" : folder.substr(0, slash))) return false;
    }
    return add(folder) && add(path);
  }

  void run() {
    for (;;) {
      struct kevent got[16];
      const int n = ::kevent(queue_.get(), nullptr, 0, got, 16, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool changed = false;
      for (int i = 0; i < n; ++i) {
        if (got[i].filter == EVFILT_USER) return;
        changed = true;
      }
      if (!changed) continue;
      if (!arm()) break;
      count_.fetch_add(1, std::memory_order_acq_rel);
    }
    armed_.store(false, std::memory_order_release);
  }

  const std::vector<std::string> paths_;
  Fd queue_;
  std::vector<Fd> opened_;
  std::atomic<bool> armed_{false};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FileWatch> watchFiles(std::vector<std::string> paths) {
  return std::make_unique<KqueueWatch>(std::move(paths));
}

}  // namespace qwibit
