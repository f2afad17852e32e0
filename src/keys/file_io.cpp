/*
 * Wraps a few POSIX file calls so that failures come back as values with a uniform text. The
 * functions that can fail build that text with fileError from the errno value; pathExists only
 * answers yes or no.
 */
#include "keys/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qwibit {

// Lowers ASCII letters only, by hand, so the locale plays no part: ENOENT on /x gives "open /x: no
// such file or directory".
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

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fileError("open", path, errno));
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      const int err = errno;
      close(fd);
      return fail(fileError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so at most one 4096-byte buffer beyond the limit is held before
    // giving up.
    if (out.size() > limit) {
      close(fd);
      return fail(fileError("read", path, EFBIG));
    }
  }
  close(fd);
  return out;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Status makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then "/a/b", where npos
    // ends the loop.
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return fail(fileError("mkdir", part, errno));
    }
  }
  return {};
}

}  // namespace qwibit
