// The phones met over TLS, each with the pin of its key: "known_phones.txt"
// in the per-user folder, one line "<origin> <pin>" per phone, e.g.
//   https://192.168.1.23:5051 sha256//n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=
// Blank lines and lines starting with "#" are kept as they are, and so is
// everything else when a phone is added. A person forgets a phone by
// deleting its line.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"

namespace qwibit {

inline constexpr std::string_view kKnownPhonesFileName = "known_phones.txt";

// "<appConfigDir>/known_phones.txt". Creates nothing.
Result<std::string> knownPhonesPath();

class KnownPhones {
 public:
  // `path`: the file, or why there is none (the error of the first look-up
  // or record).
  explicit KnownPhones(Result<std::string> path) : path_(std::move(path)) {}

  // The pin recorded for `origin` (the first line that names it), nothing
  // when none is. Costs a stat while the file is unchanged; it is read again
  // whenever its inode, size or times change. Errors: those of reading it.
  // Any thread.
  Result<std::optional<std::string>> pinOf(std::string_view origin);

  struct Recorded {
    std::string pin;     // the pin that now stands for `origin`
    bool added = false;  // false: the file already held one, returned instead
  };

  // Adds the line "<origin> <pin>" unless the file already names `origin`,
  // under a lock, so that of concurrent first contacts one adds and the
  // others get its pin. Creates the folder (0700) and the file (0600), and
  // replaces the file atomically. Errors: those of the folder and the file,
  // nothing added. Any thread.
  Result<Recorded> record(std::string_view origin, std::string_view pin);

  const Result<std::string>& path() const { return path_; }

 private:
  struct FileId {
    unsigned long long device = 0, inode = 0;
    long long size = -1;  // -1: no file
    long long modifiedNs = 0, changedNs = 0;
    bool operator==(const FileId&) const = default;
  };

  // The file's identity now (size -1: no file), taken outside the lock.
  Result<FileId> look() const;
  // Brings `pins_` and `text_` up to date with the file, which `id` is.
  // Under mu_.
  Status refreshLocked(const FileId& id);

  const Result<std::string> path_;
  std::mutex mu_;
  std::optional<FileId> seen_;  // the file that `pins_` was read from
  std::string text_;            // its content
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> pins_;
};

}  // namespace qwibit
