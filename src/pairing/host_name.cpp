#include "pairing/host_name.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace qwibit {

std::string hostName() {
  // 255 bytes is POSIX's host name limit; the last byte keeps a NUL.
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "";
  return std::string(name.data(), strnlen(name.data(), name.size()));
}

}  // namespace qwibit
