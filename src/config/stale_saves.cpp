/*
 * Walks one folder and unlinks old leftovers of interrupted saves, choosing them by name, then
 * file type, then age. Lookup and removal go through the open folder's descriptor, so they stay in
 * the folder being listed even if its path is renamed meanwhile.
 */
#include "config/stale_saves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "config/file_time.h"
#include "config/known_phones.h"

namespace qwibit {
namespace {

bool isTemporaryName(std::string_view name) {
  for (const std::string_view file : {std::string_view("last_ip.txt"), kKnownPhonesFileName}) {
    // For "last_ip.txt", 11 characters, the name must be longer than 13: two dots, the file's name
    // and at least one character of suffix.
    if (name.size() > file.size() + 2 && name[0] == '.' && name.substr(1, file.size()) == file &&
        name[file.size() + 1] == '.') {
      return true;
    }
  }
  return false;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(fileModified(st)));
}

}  // namespace

int removeStaleSaves(const std::string& dir, std::chrono::system_clock::time_point now) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return 0;
  const int fd = ::dirfd(folder);
  int removed = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (!isTemporaryName(entry->d_name)) continue;
    struct stat st;
    // A symlink is judged as itself, not by its target, and so is skipped as not regular.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - modified(st) <= kStaleSaveAge) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(folder);
  return removed;
}

}  // namespace qwibit
