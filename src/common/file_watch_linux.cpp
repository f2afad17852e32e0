// inotify: a thread of the watch's own reads the events and counts the ones
// that concern a watched path; after each it sets the watches up again on a
// new inotify descriptor, since the file or a folder may now be another.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kSelfEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// What makes an event on one watch descriptor count.
struct Target {
  int wd;
  std::string name;  // an entry's name; "" for the watched inode itself
};

class InotifyWatch final : public FileWatch {
 public:
  explicit InotifyWatch(std::vector<std::string> paths) : paths_(std::move(paths)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    if (!arm()) return;
    armed_.store(true);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      armed_.store(false);  // no thread to watch with: every look asks the file system
    }
  }

  ~InotifyWatch() override {
    if (thread_.joinable()) {
      const char byte = 0;
      while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (const int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::optional<std::uint64_t> changes() const override {
    if (!armed_.load(std::memory_order_acquire)) return std::nullopt;
    return count_.load(std::memory_order_acquire);
  }

 private:
  // Watches every path on a new descriptor; false when one can't be watched.
  bool arm() {
    Fd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd) return false;
    targets_.clear();
    for (const std::string& path : paths_) {
      if (!watchPath(fd.get(), path)) return false;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) != nullptr && !watchPath(fd.get(), real)) return false;
      }
    }
    fd_ = std::move(fd);
    return true;
  }

  bool add(int fd, const std::string& where, std::uint32_t mask, std::string name) {
    const int wd = ::inotify_add_watch(fd, where.c_str(), mask | IN_MASK_ADD);
    if (wd < 0) return false;
    targets_.push_back({wd, std::move(name)});
    return true;
  }

  // The folders from the root down, each for the entry that leads on; then
  // the file's folder and the file. What does not exist yet is watched for
  // through the last folder that does.
  bool watchPath(int fd, const std::string& path) {
    if (!path.starts_with('/')) return false;
    const std::string folder = parentDir(path);
    std::size_t from = 1;
    std::string above = "/";
    while (from <= folder.size()) {
      const std::size_t slash = std::min(folder.find('/', from), folder.size());
      const std::string entry = folder.substr(from, slash - from);
      if (!entry.empty()) {
        if (!add(fd, above, kEntryEvents | IN_ONLYDIR, entry)) return errno == ENOENT || errno == ENOTDIR;
        above = folder.substr(0, slash);
      }
      from = slash + 1;
    }
    const std::string name = path.substr(folder == "/" ? 1 : folder.size() + 1);
    if (!add(fd, folder, kEntryEvents | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR, name)) {
      return errno == ENOENT || errno == ENOTDIR;
    }
    if (!add(fd, folder, IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB, "")) return false;
    if (!add(fd, path, kSelfEvents, "")) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    return true;
  }

  bool counts(const inotify_event& e) const {
    if ((e.mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) return true;
    const std::string_view name = e.len > 0 ? std::string_view(e.name) : std::string_view();
    for (const Target& t : targets_) {
      if (t.wd == e.wd && t.name == name) return true;
    }
    return false;
  }

  void run() {
    alignas(inotify_event) std::array<char, 16 * 1024> buffer;
    for (;;) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) return;
      bool changed = false;
      for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
          changed = changed || counts(*e);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      if (!changed) continue;
      // Watched anew before the count moves: whoever sees the new count and
      // looks at the files then sees them as they are now watched.
      if (!arm()) break;
      count_.fetch_add(1, std::memory_order_acq_rel);
    }
    armed_.store(false, std::memory_order_release);
  }

  const std::vector<std::string> paths_;
  int stop_[2] = {-1, -1};
  Fd fd_;
  std::vector<Target> targets_;  // the watcher thread's, once it runs
  std::atomic<bool> armed_{false};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FileWatch> watchFiles(std::vector<std::string> paths) {
  return std::make_unique<InotifyWatch>(std::move(paths));
}

}  // namespace qwibit
