// Who besides its owner may add, replace or remove the files in a folder:
// the group and others through the mode bits, and anyone a POSIX access
// ACL (Linux) or an extended ACL (macOS) lets write there.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/error.h"

namespace qwibit {

struct FolderWriter {
  std::string who;   // "其他用户", "组 staff 的成员", "用户 nobody"
  std::string fix;   // the command that takes the right away: "chmod go-w <folder>"
  bool acl = false;  // granted by an ACL entry, not by the mode bits
};

// The first writer of `folder` (whose lstat is `st`) other than its owner,
// or nothing when there is none. A file system without ACLs is judged by
// the mode bits alone. Errors: an ACL that can't be read, "open <folder>:
// …". Any thread.
Result<std::optional<FolderWriter>> otherWriterOf(const std::string& folder, const struct stat& st);

}  // namespace qwibit
