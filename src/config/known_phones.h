// The phones met over TLS, each with the pin of its key: "known_phones.txt"
// in the per-user folder, one line "<origin> <pin>" per phone, e.g.
//   https://192.168.1.23:5051 sha256//n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=
// A line's address is read as a typed one is, so any spelling of a phone
// names it. Blank lines and lines starting with "#" are kept as they are,
// and so is everything else when a phone is added. A person forgets a phone
// by deleting its line.
//
// The file decides which key each phone must show, so it is used only while
// no one else can change it: the user's, not writable by group or others,
// in a folder of the user's (or root's) that no one else can write.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/file_watch.h"

namespace qwibit {

inline constexpr std::string_view kKnownPhonesFileName = "known_phones.txt";
// How errors about the file name it.
inline constexpr std::string_view kKnownPhonesWhat = "已知手机文件";

// "<appConfigDir>/known_phones.txt". Creates nothing.
Result<std::string> knownPhonesPath();

class KnownPhones {
 public:
  // The origin that a line's first field names (the same text for every
  // spelling of one phone), or why it names none.
  using OriginReader = std::function<Result<std::string>(std::string_view field)>;
  // Told, once per line, of a line that names no phone and is ignored.
  using Warn = std::function<void(const std::string& text)>;

  // `path`: the file, or why there is none (the error of every look-up and
  // record). `warn` empty: one line on stderr. `watch`, when given, watches
  // the file and outlives this.
  KnownPhones(Result<std::string> path, OriginReader readOrigin, Warn warn = {}, const FileWatch* watch = nullptr);

  // The pin recorded for `origin` (the first line that names it), nothing
  // when none is. While the watch has seen no change since the file was last
  // looked at, costs no system call; otherwise (or with no watch) two stats
  // and the checks of its owner and folder, and it is read again whenever
  // its inode, size or times change. Errors: those of reading it, and a file
  // that is not the user's or that group or others can write, or whose
  // folder is not the user's or others can write, refused as
  // common/private_file.h says. Any thread.
  Result<std::optional<std::string>> pinOf(std::string_view origin);

  // The origins recorded with `pin`, sorted (byte order); empty when no
  // phone has that key. The same costs and errors as pinOf. Any thread.
  Result<std::vector<std::string>> originsOf(std::string_view pin);

  struct Recorded {
    std::string pin;     // the pin that now stands for `origin`
    bool added = false;  // false: the file already held one, returned instead
  };

  // Adds the line "<origin> <pin>" unless the file already names `origin`.
  // Under an exclusive flock of "<file>.lock" beside it, the file is read
  // again, the line added to what it holds, and the file replaced
  // atomically, so that of concurrent first contacts, in this process or
  // another, one adds and the others get its pin. Creates the folder (0700)
  // and the file and the lock file (0600). Errors: those of the folder, the
  // lock and the file, and those of pinOf; nothing added. Any thread.
  Result<Recorded> record(std::string_view origin, std::string_view pin);

  const Result<std::string>& path() const { return path_; }

 private:
  struct FileId {
    unsigned long long device = 0, inode = 0;
    long long size = -1;  // -1: no file
    long long modifiedNs = 0, changedNs = 0;
    bool operator==(const FileId&) const = default;
  };

  // The file's identity now (size -1: no file), once it is known to be
  // private; taken outside the lock.
  Result<FileId> look() const;
  // Brings `pins_` and `text_` up to date with the file, which `id` is.
  // Under mu_.
  Status refreshLocked(const FileId& id);
  // Brings the pins up to date unless the watch has seen no change since the
  // last look. `lock` holds mu_, and holds it again on return.
  Status freshen(std::unique_lock<std::mutex>& lock);
  // The pins of `text`, warning once of each line that names no phone.
  // Under mu_.
  void parseLocked();

  const Result<std::string> path_;
  const OriginReader readOrigin_;
  const Warn warn_;
  const FileWatch* const watch_;
  std::mutex mu_;
  std::optional<FileId> seen_;  // the file that `pins_` was read from
  // The watch's count before `seen_` was looked at: while it stays, so does the file.
  std::optional<std::uint64_t> seenChanges_;
  std::string text_;  // its content
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> pins_;
  std::set<std::string, std::less<>> warned_;  // lines already told of
};

}  // namespace qwibit
