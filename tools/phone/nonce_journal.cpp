#include "nonce_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/file_io.h"

namespace qwibit::phone {

namespace {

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

NonceJournal::NonceJournal(Fd slotLock, std::string path, RememberedNonces kept)
    : slotLock_(std::move(slotLock)), path_(std::move(path)), kept_(std::move(kept)), refusedUpTo_(kept_.refusedUpTo) {}

Result<std::unique_ptr<NonceJournal>> NonceJournal::open(const std::string& dir, std::int64_t oldest) {
  if (Status made = makeDirs(dir, 0700); !made) return trouble(made.error());
  removeStaleTemporaries(dir);
  // Two receivers on one journal would each write it anew without the
  // other's nonces: each writes its own, and reads the others'.
  auto slot = takeFreeSlot(dir);
  if (!slot) return trouble(slot.error());
  if (slot->second == 0) return trouble(Error(dir + " 正由另一个 qwibit-phone 使用"));
  const std::string path = dir + "/" + nonceJournalName(slot->second);
  RememberedNonces read;
  for (int other = 1; other <= kJournalSlots; ++other) {
    const std::string otherPath = dir + "/" + nonceJournalName(other);
    const auto text = readFileIfExists(otherPath, kMaxJournalBytes);
    if (!text) return trouble(text.error());
    if (!*text) continue;
    auto got = readJournal(**text);
    if (!got) return trouble(Error(otherPath + " 第 " + std::to_string(got.error()) + " 行无法识别"));
    read.refusedUpTo = std::max(read.refusedUpTo, got->refusedUpTo);
    read.nonces.insert(read.nonces.end(), got->nonces.begin(), got->nonces.end());
  }

  RememberedNonces kept;
  kept.refusedUpTo = read.refusedUpTo;
  NoncesByTime inWindow;
  for (const auto& entry : read.nonces) {
    if (entry.first >= oldest) inWindow.insert(entry);
  }
  kept.nonces.assign(inWindow.begin(), inWindow.end());
  std::unique_ptr<NonceJournal> journal(new NonceJournal(std::move(slot->first), path, std::move(kept)));
  if (Status written = journal->rewrite(inWindow, journal->kept_.refusedUpTo); !written) return fail(written.error());
  return journal;
}

Status NonceJournal::keep(std::int64_t ts, const NonceBits& nonce, std::int64_t refusedUpTo,
                          const NoncesByTime& remembered) {
  if (lines_ >= std::max(kLinesBeforeRewrite, 2 * remembered.size())) return rewrite(remembered, refusedUpTo);
  std::string entry;
  if (refusedUpTo != refusedUpTo_) appendRefusedUpTo(entry, refusedUpTo);
  appendNonce(entry, ts, nonce);
  if (Status written = writeAll(file_.get(), entry, path_); !written) return trouble(written.error());
  lines_ += refusedUpTo != refusedUpTo_ ? 2 : 1;
  refusedUpTo_ = refusedUpTo;
  return {};
}

Status NonceJournal::rewrite(const NoncesByTime& nonces, std::int64_t refusedUpTo) {
  std::string text;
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
