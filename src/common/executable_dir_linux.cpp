// Implements common/executable_dir.h on Linux, through /proc/self/exe.
#include "common/executable_dir.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/file_io.h"

namespace qwibit {

Result<std::string> executableDir() {
  constexpr const char* kSelf = "/proc/self/exe";
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlink(kSelf, buf.data(), buf.size());
    if (n < 0) return fail(fileError("readlink", kSelf, errno));
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // is not used: 256 bytes in a buffer of 256 lead to another try with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      const auto slash = path.rfind('/');
      if (slash == std::string::npos) return fail("readlink " + std::string(kSelf) + ": not an absolute path");
      // "/opt/app" gives "/opt", while "/app" keeps its slash and gives "/".
      path.resize(slash == 0 ? 1 : slash);
      return path;
    }
    buf.resize(buf.size() * 2);  // may have been cut short
  }
}

}  // namespace qwibit
