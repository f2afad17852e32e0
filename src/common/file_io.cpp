#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/handle.h"

namespace qwibit {

Error fileError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  for (const char c : std::generic_category().message(err)) {
    text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return Error(std::move(text));
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t limit, FileAccess* access) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
  // The type and the size are then judged on what was opened, so a file
  // swapped in between the two can't slip past.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return fail(fileError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(fileError("read", path, errno));
  if (access) *access = {static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid)};
  if (S_ISDIR(st.st_mode)) return fail(fileError("read", path, EISDIR));
  // A FIFO, a socket or a device (a link to /dev/zero, say) may never end.
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + path + ": not a regular file"));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(fileError("read", path, EFBIG));

  std::string out;
  // One allocation for what the file holds now: a large file read in pieces
  // into a growing string costs a copy and fresh pages at each doubling.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("read", path, errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > limit - out.size()) return fail(fileError("read", path, EFBIG));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> readWholeFile(const std::string& path, std::size_t limit, FileAccess* access) {
  auto content = readFileIfExists(path, limit, access);
  if (!content) return fail(std::move(content.error()));
  if (!*content) return fail(fileError("open", path, ENOENT));
  return std::move(**content);
}

Status writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string parentDir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(fileError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = parentDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (Status s = makeDirs(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another writer may have made it in the meantime.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fileError("mkdir", dir, err));
  }
  return {};
}

Result<ReplaceOutcome> replaceFileAtomically(const std::string& path, std::string_view content,
                                             const ReplaceOptions& options) {
  mode_t mode = static_cast<mode_t>(options.mode);
  if (options.keepExistingMode) {
    // Opening the old file first gives the errors an in-place write would
    // ("is a directory", "permission denied") and its mode to keep.
    const Fd old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (old) {
      struct stat st;
      if (::fstat(old.get(), &st) == 0) mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return fail(fileError("open", path, errno));
    }
  }

  const std::string dir = parentDir(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = (dir == "/" ? "" : dir) + "/." + name + ".XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
  if (!fd) return fail(fileError("open", path, errno));
  struct Unlink {
    const std::string* name;
    ~Unlink() {
      if (name) ::unlink(name->c_str());
    }
  } discard{&tmp};

  // An explicit mode: the one mkostemp gives is cut by the umask.
  if (::fchmod(fd.get(), mode) != 0) return fail(fileError("open", path, errno));
  if (Status s = writeAll(fd.get(), content, path); !s) return fail(std::move(s.error()));
  if (::fsync(fd.get()) != 0) return fail(fileError("write", path, errno));
  if (const int err = fd.close()) return fail(fileError("close", path, err));

  if (options.replaceExisting) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(fileError("write", path, errno));
    discard.name = nullptr;
  } else if (::link(tmp.c_str(), path.c_str()) != 0) {
    // link() never replaces a file, so one that appeared since any earlier
    // check is still not overwritten.
    if (errno == EEXIST) return ReplaceOutcome::alreadyExists;
    return fail(fileError("link", path, errno));
  }

  if (options.syncDirectory) {
    // Makes the move itself durable; the write has succeeded either way.
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
  }
  return ReplaceOutcome::written;
}

}  // namespace qwibit
