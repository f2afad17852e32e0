#include "nonce_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/file_io.h"
#include "verifier.h"

namespace qwibit::phone {

namespace {

constexpr std::string_view kFolderLockName = "nonce_journal.lock";
constexpr std::string_view kTrouble = "nonce 记录不可用，为防止重放而停止: ";
constexpr std::string_view kRefusedUpTo = "refused-up-to ";
// Twice the nonces a verifier remembers at most, as lines of the longest kind.
constexpr std::size_t kMaxJournalBytes = 16 << 20;
// A journal is written anew once it has this many lines, or twice as many as
// the verifier remembers, whichever is more: an amortised constant per nonce.
constexpr std::size_t kLinesBeforeRewrite = 4096;

std::unexpected<Error> trouble(const Error& cause) { return fail(Error(std::string(kTrouble) + cause.text, cause)); }

std::optional<std::int64_t> readTime(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<NonceBits> readNonce(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  NonceBits bits;
  for (auto [half, digits] : {std::pair{&bits.high, hex.substr(0, 16)}, std::pair{&bits.low, hex.substr(16)}}) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *half, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  }
  return bits;
}

void appendNonce(std::string& out, std::int64_t ts, const NonceBits& nonce) {
  char line[64];
  const int n =
      std::snprintf(line, sizeof line, "%" PRId64 " %016" PRIx64 "%016" PRIx64 "\n", ts, nonce.high, nonce.low);
  out.append(line, static_cast<std::size_t>(n));
}

void appendRefusedUpTo(std::string& out, std::int64_t ts) {
  if (ts == std::numeric_limits<std::int64_t>::min()) return;
  out += kRefusedUpTo;
  out += std::to_string(ts);
  out += '\n';
}

// flock(2) held for a scope; a lock that can't be taken (it blocks, so
// only a signal would stop it) is waited for again.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::flock(fd_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// What the journal's text holds; nothing when a whole line is not an entry.
std::expected<RememberedNonces, std::size_t> readJournal(std::string_view text) {
  RememberedNonces got;
  std::size_t number = 0;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1) {
    const std::string_view line = text.substr(at, nl - at);
    ++number;
    if (line.starts_with(kRefusedUpTo)) {
      const auto ts = readTime(line.substr(kRefusedUpTo.size()));
      if (!ts) return std::unexpected(number);
      got.refusedUpTo = std::max(got.refusedUpTo, *ts);
      continue;
    }
    const std::size_t space = line.find(' ');
    const auto ts = readTime(line.substr(0, space));
    const auto nonce = space == std::string_view::npos ? std::nullopt : readNonce(line.substr(space + 1));
    if (!ts || !nonce) return std::unexpected(number);
    got.nonces.emplace_back(*ts, *nonce);
  }
  return got;
}

// The journal at `path`, read a piece at a time so that a large one costs
// no copy of itself, keeping the nonces of time `oldest` or later. Nothing
// when there is no such file.
Result<std::optional<RememberedNonces>> readJournalFile(const std::string& path, std::int64_t oldest) {
  // Non-blocking: a FIFO put in its place would hold up the open.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return fail(fileError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(fileError("read", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(fileError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + path + ": not a regular file"));
  RememberedNonces kept;
  std::string carry;
  std::vector<char> piece(1 << 16);
  std::size_t total = 0, lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fileError("read", path, errno));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kMaxJournalBytes) return fail(fileError("read", path, EFBIG));
    carry.append(piece.data(), static_cast<std::size_t>(n));
    const std::size_t whole = carry.rfind('\n');
    if (whole == std::string::npos) continue;
    const std::string_view text = std::string_view(carry).substr(0, whole + 1);
    auto got = readJournal(text);
    if (!got) return fail(Error(path + " 第 " + std::to_string(lines + got.error()) + " 行无法识别"));
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    kept.refusedUpTo = std::max(kept.refusedUpTo, got->refusedUpTo);
    for (const auto& entry : got->nonces) {
      if (entry.first >= oldest) kept.nonces.push_back(entry);
    }
    carry.erase(0, whole + 1);
  }
  return kept;
}

Result<Fd> openForAppending(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return fail(fileError("open", path, errno));
  return fd;
}

// The lock of the first journal in `dir` that no other process holds, and
// that journal's slot; 0 when every one is held.
Result<std::pair<Fd, int>> takeFreeSlot(const std::string& dir) {
  for (int slot = 1; slot <= kJournalSlots; ++slot) {
    const std::string lockPath = dir + "/" + nonceJournalName(slot) + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return fail(fileError("open", lockPath, errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return std::pair{std::move(lock), slot};
    if (errno != EWOULDBLOCK) return fail(fileError("flock", lockPath, errno));
  }
  return std::pair{Fd(), 0};
}

// A rewrite cut short (the process killed between writing its temporary
// file and renaming it) leaves ".<journal>.XXXXXX" behind. One older than a
// minute is no receiver's rewrite in progress.
void removeStaleTemporaries(const std::string& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(dir.c_str()), ::closedir);
  if (!entries) return;
  const std::time_t before = std::time(nullptr) - 60;
  while (const dirent* e = ::readdir(entries.get())) {
    const std::string_view name = e->d_name;
    bool temporary = false;
    for (int slot = 1; slot <= kJournalSlots && !temporary; ++slot) {
      const std::string prefix = "." + nonceJournalName(slot) + ".";
      temporary = name.size() == prefix.size() + 6 && name.starts_with(prefix);
    }
    if (!temporary) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < before) ::unlink(path.c_str());
  }
}

}  // namespace

std::string nonceJournalName(int slot) {
  if (slot <= 1) return std::string(kNonceJournalName);
  return "nonce_journal." + std::to_string(slot) + ".txt";
}

NonceJournal::NonceJournal(Fd slotLock, Fd folderLock, std::string dir, int slot, RememberedNonces kept)
    : slotLock_(std::move(slotLock)),
      folderLock_(std::move(folderLock)),
      dir_(std::move(dir)),
      slot_(slot),
      others_(kJournalSlots),
      path_(dir_ + "/" + nonceJournalName(slot)),
      kept_(std::move(kept)),
      refusedUpTo_(kept_.refusedUpTo) {}

Result<std::unique_ptr<NonceJournal>> NonceJournal::open(const std::string& dir, std::int64_t oldest) {
  if (Status made = makeDirs(dir, 0700); !made) return trouble(made.error());
  removeStaleTemporaries(dir);
  // Two receivers on one journal would each write it anew without the
  // other's nonces: each writes its own, and reads the others'.
  auto slot = takeFreeSlot(dir);
  if (!slot) return trouble(slot.error());
  if (slot->second == 0) return trouble(Error(dir + " 正由另一个 qwibit-phone 使用"));
  const std::string folderLockPath = dir + "/" + std::string(kFolderLockName);
  Fd folderLock(::open(folderLockPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!folderLock) return trouble(fileError("open", folderLockPath, errno));
  std::unique_ptr<NonceJournal> journal(
      new NonceJournal(std::move(slot->first), std::move(folderLock), dir, slot->second, {}));
  // Its own journal from the last run, and the others' as they are now.
  auto own = readJournalFile(journal->path_, oldest);
  if (!own) return trouble(own.error());
  RememberedNonces read;
  if (*own) read = std::move(**own);
  {
    const FolderLock locked(journal->folderLock_.get());
    // One byte more in the folder lock: the others look for this journal.
    if (Status told = writeAll(journal->folderLock_.get(), "+", folderLockPath); !told) return trouble(told.error());
    if (Status caught = journal->catchUp(oldest + kWindowSeconds); !caught) return fail(caught.error());
  }
  read.refusedUpTo = std::max(read.refusedUpTo, journal->othersRefusedUpTo_);
  read.nonces.insert(read.nonces.end(), journal->othersByTime_.begin(), journal->othersByTime_.end());

  // Sorted in a vector rather than a set: a journal at its largest holds
  // hundreds of thousands of lines, and the start should not grow with them.
  std::vector<std::pair<std::int64_t, NonceBits>> inWindow;
  inWindow.reserve(read.nonces.size());
  for (const auto& entry : read.nonces) {
    if (entry.first >= oldest && entry.first > read.refusedUpTo) inWindow.push_back(entry);
  }
  // A verifier remembers no more than this: it would forget the older ones
  // at once, and refuse every request up to the newest of their times. Only
  // the newest are sorted.
  if (inWindow.size() > kMaxRememberedNonces) {
    const auto cut = inWindow.end() - static_cast<std::ptrdiff_t>(kMaxRememberedNonces);
    std::nth_element(inWindow.begin(), std::prev(cut), inWindow.end());
    read.refusedUpTo = std::max(read.refusedUpTo, std::prev(cut)->first);
    inWindow.erase(inWindow.begin(), cut);
    std::erase_if(inWindow, [&](const auto& entry) { return entry.first <= read.refusedUpTo; });
  }
  std::sort(inWindow.begin(), inWindow.end());
  inWindow.erase(std::unique(inWindow.begin(), inWindow.end()), inWindow.end());
  journal->kept_.refusedUpTo = read.refusedUpTo;
  journal->kept_.nonces = inWindow;
  if (Status written = journal->rewrite(inWindow, read.refusedUpTo); !written) return fail(written.error());
  return journal;
}

Status NonceJournal::readOther(int slot, Other& other) {
  const std::string path = dir_ + "/" + nonceJournalName(slot);
  if (!other.fd) {
    other.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    other.offset = 0;
    other.pending.clear();
    if (!other.fd) return errno == ENOENT ? Status() : fail(fileError("open", path, errno));
  }
  struct stat st;
  if (::fstat(other.fd.get(), &st) != 0) return fail(fileError("stat", path, errno));
  if (st.st_nlink == 0) {
    // Written anew since: the new file, from its start.
    other.fd.reset();
    return readOther(slot, other);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= other.offset) return {};
  if (size - other.offset > kMaxJournalBytes) return fail(Error(path + " 太大"));
  std::string more(size - other.offset, '\0');
  const ssize_t n = ::pread(other.fd.get(), more.data(), more.size(), static_cast<off_t>(other.offset));
  if (n < 0) return fail(fileError("read", path, errno));
  other.offset += static_cast<std::uint64_t>(n);
  other.pending.append(more.data(), static_cast<std::size_t>(n));
  const std::size_t whole = other.pending.rfind('\n');
  if (whole == std::string::npos) return {};
  auto got = readJournal(std::string_view(other.pending).substr(0, whole + 1));
  if (!got) return fail(Error(path + " 第 " + std::to_string(got.error()) + " 行无法识别"));
  other.pending.erase(0, whole + 1);
  othersRefusedUpTo_ = std::max(othersRefusedUpTo_, got->refusedUpTo);
  for (const auto& [ts, nonce] : got->nonces) {
    if (othersTaken_.insert(nonce).second) othersByTime_.emplace(ts, nonce);
  }
  return {};
}

Status NonceJournal::catchUp(std::int64_t ts) {
  struct stat st;
  const std::string folderLockPath = dir_ + "/" + std::string(kFolderLockName);
  if (::fstat(folderLock_.get(), &st) != 0) return trouble(fileError("stat", folderLockPath, errno));
  // A receiver that starts adds a byte: only then are new journals looked for.
  const bool lookAgain = static_cast<std::uint64_t>(st.st_size) != slotsSeen_;
  slotsSeen_ = static_cast<std::uint64_t>(st.st_size);
  for (int slot = 1; slot <= kJournalSlots; ++slot) {
    Other& other = others_[static_cast<std::size_t>(slot - 1)];
    if (slot == slot_ || (!other.fd && !lookAgain)) continue;
    if (Status read = readOther(slot, other); !read) return trouble(read.error());
  }
  // A nonce of a time this far back is refused as stale by now anyway.
  while (!othersByTime_.empty() && othersByTime_.begin()->first < ts - 2 * kWindowSeconds) {
    othersTaken_.erase(othersByTime_.begin()->second);
    othersByTime_.erase(othersByTime_.begin());
  }
  // Bounded as a verifier's memory is: what is forgotten is refused by its time.
  while (othersByTime_.size() > kMaxRememberedNonces) {
    othersRefusedUpTo_ = std::max(othersRefusedUpTo_, othersByTime_.begin()->first);
    othersTaken_.erase(othersByTime_.begin()->second);
    othersByTime_.erase(othersByTime_.begin());
  }
  return {};
}

Result<Keeping> NonceJournal::keep(std::int64_t ts, const NonceBits& nonce, std::int64_t refusedUpTo,
                                   const NoncesByTime& remembered) {
  const FolderLock locked(folderLock_.get());
  if (Status caught = catchUp(ts); !caught) return fail(caught.error());
  if (othersTaken_.contains(nonce) || ts <= othersRefusedUpTo_) return Keeping::takenElsewhere;
  if (lines_ >= std::max(kLinesBeforeRewrite, 2 * remembered.size())) {
    if (Status written = rewrite(remembered, refusedUpTo); !written) return fail(written.error());
    return Keeping::kept;
  }
  std::string entry;
  if (refusedUpTo != refusedUpTo_) appendRefusedUpTo(entry, refusedUpTo);
  appendNonce(entry, ts, nonce);
  if (Status written = writeAll(file_.get(), entry, path_); !written) return trouble(written.error());
  lines_ += refusedUpTo != refusedUpTo_ ? 2 : 1;
  refusedUpTo_ = refusedUpTo;
  return Keeping::kept;
}

template <class Nonces>
Status NonceJournal::rewrite(const Nonces& nonces, std::int64_t refusedUpTo) {
  std::string text;
  text.reserve(nonces.size() * 50 + 40);
  appendRefusedUpTo(text, refusedUpTo);
  for (const auto& [ts, nonce] : nonces) appendNonce(text, ts, nonce);
  const auto replaced = replaceFileAtomically(path_, text, {.mode = 0600});
  if (!replaced) return trouble(replaced.error());
  auto file = openForAppending(path_);
  if (!file) return trouble(file.error());
  file_ = std::move(*file);
  lines_ = nonces.size() + (refusedUpTo == std::numeric_limits<std::int64_t>::min() ? 0 : 1);
  refusedUpTo_ = refusedUpTo;
  return {};
}

}  // namespace qwibit::phone
