// Knowing that files have not changed without asking the file system: a
// request checks the key file and known_phones.txt (their content, owner,
// mode and folder) only after something there may have changed, and costs
// no system call otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qwibit {

class FileWatch {
 public:
  virtual ~FileWatch() = default;

  // How many changes have been seen so far at the watched paths, or nothing
  // while they are not all watched (each look must then ask the file system,
  // as without a watch). A user notes the count before it looks at the
  // files, and may trust what it saw for as long as the count stays the
  // same. Makes no system call; any thread.
  virtual std::optional<std::uint64_t> changes() const = 0;
};

// Watches each of `paths` (files that need not exist yet): the file, its
// folder and every folder above, so that writing the file in place,
// replacing it (a rename over it), deleting or creating it, changing its or
// its folder's mode, owner or ACL, and moving a folder on the way all count
// as changes; a symbolic link's target is watched too. The watch is in
// place when this returns. Where watching can't be set up (no inotify or
// kqueue, too many watches), the watch reports nothing, forever.
std::unique_ptr<FileWatch> watchFiles(std::vector<std::string> paths);

}  // namespace qwibit
