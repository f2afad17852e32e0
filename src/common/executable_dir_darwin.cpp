// Implements common/executable_dir.h on macOS, through _NSGetExecutablePath.
#include "common/executable_dir.h"

#include <mach-o/dyld.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/file_io.h"

namespace qwibit {

Result<std::string> executableDir() {
  std::uint32_t size = PATH_MAX;
  std::vector<char> buf(size);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    buf.resize(size);  // size now holds what is needed
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return fail("_NSGetExecutablePath failed");
  }
  // The path may run through symbolic links (a Homebrew prefix, say) or "..".
  char resolved[PATH_MAX];
  if (!realpath(buf.data(), resolved)) return fail(fileError("realpath", buf.data(), errno));
  std::string path(resolved);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return fail("realpath " + path + ": not an absolute path");
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

}  // namespace qwibit
