// The file operations of the stores (the last address, the key settings),
// with errors in one form: "<op> <full path>: <system description in lower
// case>", e.g. "open /home/u/.config/x/last_ip.txt: permission denied".
// Every function here is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

// "<op> <path>: <description of errno err, in lower case>".
Error fileError(std::string_view op, std::string_view path, int err);

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// Who owns a file and what its mode allows: its st_mode and st_uid.
struct FileAccess {
  unsigned mode = 0;
  unsigned uid = 0;
};

// The whole file, which must be a regular file (a symbolic link to one is
// followed) of at most `limit` bytes. Never blocks on a FIFO and never reads
// more than `limit` bytes. Errors use the ops "open" and "read": "read <path>:
// file too large", "read <path>: not a regular file", "read <path>: is a
// directory", or the system's error. `access`, when given, gets the mode and
// owner of what was opened (so that a check of them concerns the file that
// was read).
Result<std::string> readWholeFile(const std::string& path, std::size_t limit, FileAccess* access = nullptr);

// As readWholeFile, but a file that does not exist reads as nullopt.
Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t limit,
                                                    FileAccess* access = nullptr);

// Writes all of `data` to `fd`; a failure is "write <path>: …".
Status writeAll(int fd, std::string_view data, std::string_view path);

// True when something exists at `path` (a dangling symbolic link counts).
bool pathExists(const std::string& path);

// The folder part of `path`: "." when it has none, "/" for a file at the root.
std::string parentDir(const std::string& path);

// Creates `dir` and every missing folder above it with `mode`; folders that
// exist are left as they are. Errors: "mkdir <folder>: …" naming the folder
// that could not be made, or the existing non-folder ("not a directory").
Status makeDirs(const std::string& dir, unsigned mode);

struct ReplaceOptions {
  unsigned mode = 0600;           // of the new file
  bool keepExistingMode = false;  // an existing file's mode instead of `mode`
  bool replaceExisting = true;    // false: an existing file stays as it was
  bool syncDirectory = false;     // fsync the folder after the move as well
};

enum class ReplaceOutcome { written, alreadyExists };

// Puts `content` at `path` so that every reader, and every concurrent writer,
// sees either the old file or the whole new one: a temporary file
// ".<name>.XXXXXX" in the same folder, written, fsynced and then renamed over
// `path` (or, unless replaceExisting, linked, which never replaces a file, even
// one that appears meanwhile: alreadyExists then). The folder must exist. No
// temporary file is left behind. Errors name `path`, with the ops "open"
// (the file or the temporary one can't be opened or given its mode), "write",
// "close" and, unless replaceExisting, "link".
Result<ReplaceOutcome> replaceFileAtomically(const std::string& path, std::string_view content,
                                             const ReplaceOptions& options);

}  // namespace qwibit
