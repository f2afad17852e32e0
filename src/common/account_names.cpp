/*
 * Looks up a numeric id in the system's user or group database through one template, which takes
 * the reentrant lookup and the name field as parameters and falls back to text such as "uid 1000".
 */
#include "common/account_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace qwibit {
namespace {

// getpwuid_r and getgrgid_r with a buffer that grows until the entry fits.
template <typename Entry, typename Lookup>
std::string nameOf(unsigned id, Lookup lookup, char* Entry::*field, const char* fallback) {
  std::vector<char> buffer(1024);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int err = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry didn't fit. The size goes from 1024 to 4096 and on to 1048576, where
    // growing stops and the fallback is returned.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // An unknown id can give err 0 with found still null, so both are checked.
    if (err == 0 && found != nullptr && found->*field != nullptr) return found->*field;
    return std::string(fallback) + " " + std::to_string(id);
  }
}

}  // namespace

std::string userName(unsigned uid) {
  return nameOf<passwd>(
      uid, [](unsigned id, passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(id, e, b, n, r); },
      &passwd::pw_name, "uid");
}

std::string groupName(unsigned gid) {
  return nameOf<group>(
      gid, [](unsigned id, group* e, char* b, std::size_t n, group** r) { return getgrgid_r(id, e, b, n, r); },
      &group::gr_name, "gid");
}

}  // namespace qwibit
