#include "config/last_ip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/user_config_dir.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

// strerror_r is the GNU or the XSI variant depending on the C library.
[[maybe_unused]] const char* pickMessage(int rc, const char* buf) { return rc == 0 ? buf : "unknown error"; }
[[maybe_unused]] const char* pickMessage(const char* message, const char*) { return message; }

// "<op> <path>: <system description in lower case>".
Error fsError(std::string_view op, std::string_view path, int err) {
  char buf[256] = {};
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  for (const char* c = pickMessage(strerror_r(err, buf, sizeof buf), buf); *c; ++c) {
    text.push_back(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c);
  }
  return Error(std::move(text));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then has nothing to do.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string parentDir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates `dir` and every missing directory above it with mode 0700; those
// that exist are left as they are. `dir` is lexically clean.
Status makeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(fsError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = parentDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (Status s = makeDirs(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Another save may have made it in the meantime.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fsError("mkdir", dir, err));
  }
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fsError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces the file at `path` with `content` through a temporary file in the
// same directory, so that every reader and every concurrent save sees one
// whole content. The errors name `path`, the file being saved.
Status replaceFile(const std::string& path, std::string_view content) {
  // Opening the old file first gives the errors an in-place write would
  // ("is a directory", "permission denied") and its mode to keep.
  mode_t mode = 0;
  bool keepMode = false;
  {
    Fd old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (old.get() >= 0) {
      struct stat st;
      if (::fstat(old.get(), &st) == 0) {
        mode = st.st_mode & 07777;
        keepMode = true;
      }
    } else if (errno != ENOENT) {
      return fail(fsError("open", path, errno));
    }
  }

  std::string tmp = parentDir(path) + "/.last_ip.txt.XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
  if (fd.get() < 0) return fail(fsError("open", path, errno));
  struct Unlink {
    const std::string* name;
    ~Unlink() {
      if (name) ::unlink(name->c_str());
    }
  } cleanup{&tmp};

  if (keepMode && ::fchmod(fd.get(), mode) != 0) return fail(fsError("open", path, errno));
  if (Status s = writeAll(fd.get(), content, path); !s) return s;
  if (::fsync(fd.get()) != 0) return fail(fsError("write", path, errno));
  if (fd.close() != 0) return fail(fsError("close", path, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(fsError("write", path, errno));
  cleanup.name = nullptr;

  // Makes the rename itself durable; the save has succeeded either way.
  Fd dir(::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace

Result<std::string> ipConfigPath() {
  Result<std::string> dir = appConfigDir();
  if (!dir) return fail(std::move(dir.error()));
  return cleanPath(*dir + "/last_ip.txt");
}

Result<std::string> savedIP() {
  Result<std::string> path = ipConfigPath();
  if (!path) return fail(std::move(path.error()));

  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::string();
    return fail(fsError("open", *path, errno));
  }
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fsError("read", *path, errno));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  return std::string(trimSpace(content));
}

Status saveIP(std::string_view address) {
  Result<std::string> path = ipConfigPath();
  if (!path) return fail(std::move(path.error()));
  if (Status s = makeDirs(parentDir(*path)); !s) return s;
  return replaceFile(*path, trimSpace(address));
}

}  // namespace qwibit
