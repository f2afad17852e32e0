/*
 * Keeps a map from origin to pin in step with a text file. A look-up goes through freshen, which
 * answers from memory while the watch's count stands still; otherwise look checks and identifies
 * the file, and refreshLocked rereads it when that identity differs. record goes past the watch,
 * rereads under a file lock, appends one line and replaces the file. seen_ and seenChanges_ tell
 * which state the map came from, and clearing them sends the next look-up back to the file.
 */
#include "config/known_phones.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/file_io.h"
#include "common/handle.h"
#include "common/private_file.h"
#include "config/file_time.h"
#include "config/user_config_dir.h"
#include "text/printable_text.h"

namespace qwibit {
namespace {

// A line per phone; far above what anyone keeps.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// '\r' is cut at the back alone, which is enough for a file with CRLF line ends to yield the same
// pins.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

void warnOnStderr(const std::string& text) { std::fprintf(stderr, "%s\n", printableText(text).c_str()); }

// An exclusive flock on `path`, created if missing, held until the result is
// dropped.
Result<Fd> lockExclusive(const std::string& path) {
  // O_NOFOLLOW refuses a symlink at the lock's path; O_CLOEXEC keeps the descriptor, and with it
  // the flock, from living on in a program started meanwhile.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(fileError("open", path, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(fileError("lock", path, errno));
  }
  return fd;
}

}  // namespace

Result<std::string> knownPhonesPath() {
  Result<std::string> dir = appConfigDir();
  if (!dir) return fail(std::move(dir.error()));
  return cleanPath(*dir + "/" + std::string(kKnownPhonesFileName));
}

KnownPhones::KnownPhones(Result<std::string> path, OriginReader readOrigin, Warn warn, const FileWatch* watch)
    : path_(std::move(path)),
      readOrigin_(std::move(readOrigin)),
      warn_(warn ? std::move(warn) : warnOnStderr),
      watch_(watch) {}

Result<KnownPhones::FileId> KnownPhones::look() const {
  if (!path_) return fail(path_.error());
  struct stat st {};
  if (::stat(path_->c_str(), &st) != 0) {
    // A missing file is a valid state: its size of -1 differs from an empty file's 0, so a file
    // created later is noticed.
    if (errno == ENOENT) return FileId{};
    return fail(fileError("open", *path_, errno));
  }
  if (S_ISREG(st.st_mode)) {
    if (Status s =
            checkFileMode(kKnownPhonesWhat, *path_,
                          {static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid)}, kGroupOrOthersWrite);
        !s) {
      return fail(std::move(s.error()));
    }
    if (Status s = checkFolderOf(kKnownPhonesWhat, *path_); !s) return fail(std::move(s.error()));
  }
  return FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(fileModified(st).count()),
                static_cast<long long>(fileChanged(st).count())};
}

void KnownPhones::parseLocked() {
  pins_.clear();
  std::string_view text = text_;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = trimBlanks(text.substr(0, eol));
    // Without a newline the last line takes all that is left; otherwise the newline goes too, so
    // each turn shortens `text` and the loop ends.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = line.find_first_of(" \t");
    const std::string_view pin = gap == std::string_view::npos ? "" : trimBlanks(line.substr(gap));
    Result<std::string> origin = readOrigin_(line.substr(0, gap));
    if (origin && !pin.empty()) {
      pins_.emplace(std::move(*origin), std::string(pin));  // the first line of a phone wins
      continue;
    }
    // Told once, not at every read of the file.
    if (!warned_.emplace(line).second) continue;
    const std::string why = origin ? "没有证书指纹" : origin.error().text;
    warn_(*path_ + " 第 " + std::to_string(number) + " 行已忽略: " + why);
  }
}

Status KnownPhones::refreshLocked(const FileId& id) {
  if (seen_ && *seen_ == id) return {};
  // Cleared before the read, so that a failure below leaves no identity and the next look-up reads
  // again instead of answering from old pins.
  seen_.reset();
  FileAccess access;
  Result<std::optional<std::string>> content = readFileIfExists(*path_, kMaxFileBytes, &access);
  if (!content) return fail(std::move(content.error()));
  // Judged again on what was read: the file may have been replaced since.
  if (*content) {
    if (Status s = checkFileMode(kKnownPhonesWhat, *path_, access, kGroupOrOthersWrite); !s) return s;
  }
  text_ = content->value_or("");
  parseLocked();
  // A file that changed between the look and the read is read again next time.
  seen_ = id;
  return {};
}

Status KnownPhones::freshen(std::unique_lock<std::mutex>& lock) {
  // Taken before the look: a change during it leaves the older count in seenChanges_, so the next
  // call looks again.
  const std::optional<std::uint64_t> changes = watch_ ? watch_->changes() : std::nullopt;
  if (changes && seen_ && seenChanges_ == changes) return {};
  // The stats, system calls, are made outside the lock that every request
  // to an https phone takes.
  lock.unlock();
  const Result<FileId> id = look();
  lock.lock();
  if (!id) return fail(id.error());
  if (Status s = refreshLocked(*id); !s) return s;
  seenChanges_ = changes;
  return {};
}

Result<std::optional<std::string>> KnownPhones::pinOf(std::string_view origin) {
  std::unique_lock lock(mu_);
  if (Status s = freshen(lock); !s) return fail(std::move(s.error()));
  const auto it = pins_.find(origin);
  if (it == pins_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<std::vector<std::string>> KnownPhones::originsOf(std::string_view pin) {
  std::unique_lock lock(mu_);
  if (Status s = freshen(lock); !s) return fail(std::move(s.error()));
  std::vector<std::string> origins;
  for (const auto& [origin, p] : pins_) {
    if (p == pin) origins.push_back(origin);
  }
  std::sort(origins.begin(), origins.end());
  return origins;
}

Result<KnownPhones::Recorded> KnownPhones::record(std::string_view origin, std::string_view pin) {
  if (!path_) return fail(path_.error());
  const std::string& path = *path_;
  // mu_ is held to the end, so threads sharing this object queue here before the flock. The flock
  // is on a file of its own because the replacement puts a new inode at `path`, and a lock on the
  // old inode would not hold back whoever opens the new one.
  std::lock_guard lock(mu_);
  if (Status s = makeDirs(parentDir(path), 0700); !s) return fail(std::move(s.error()));
  if (Status s = checkFolderOf(kKnownPhonesWhat, path); !s) return fail(std::move(s.error()));
  // Another process (the app beside qwibit-send) may record at the same time:
  // what it wrote is read under the lock and kept.
  const Result<Fd> held = lockExclusive(path + ".lock");
  if (!held) return fail(held.error());
  // Called directly rather than through freshen, so that finding another process's line does not
  // depend on the watch having noticed it.
  const Result<FileId> id = look();
  if (!id) return fail(id.error());
  if (Status s = refreshLocked(*id); !s) return fail(std::move(s.error()));
  // When two first contacts race, the later one finds the earlier one's line here and gets that
  // pin, even if its own differs.
  if (const auto it = pins_.find(origin); it != pins_.end()) return Recorded{it->second, false};

  std::string text = text_;
  // A last line left without a newline would otherwise run into the new one.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text.append(origin).append(" ").append(pin).append("\n");
  const Result<ReplaceOutcome> written =
      replaceFileAtomically(path, text, {.mode = 0600, .keepExistingMode = false, .syncDirectory = true});
  if (!written) return fail(written.error());
  seen_.reset();  // read back at the next look-up, with the new file's times
  seenChanges_.reset();
  text_ = std::move(text);
  pins_.emplace(std::string(origin), std::string(pin));
  return Recorded{std::string(pin), true};
}

}  // namespace qwibit
