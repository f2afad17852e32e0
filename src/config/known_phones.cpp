#include "config/known_phones.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/file_io.h"
#include "config/user_config_dir.h"

namespace qwibit {
namespace {

// A line per phone; far above what anyone keeps.
constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The origin and pin of each line that names one, the first line winning.
template <class Map>
Map parse(std::string_view text) {
  Map pins;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = trimBlanks(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    pins.emplace(std::string(line.substr(0, gap)), std::string(trimBlanks(line.substr(gap))));
  }
  return pins;
}

}  // namespace

Result<std::string> knownPhonesPath() {
  Result<std::string> dir = appConfigDir();
  if (!dir) return fail(std::move(dir.error()));
  return cleanPath(*dir + "/" + std::string(kKnownPhonesFileName));
}

Result<KnownPhones::FileId> KnownPhones::look() const {
  if (!path_) return fail(path_.error());
  struct stat st {};
  if (::stat(path_->c_str(), &st) != 0) {
    if (errno == ENOENT) return FileId{};
    return fail(fileError("open", *path_, errno));
  }
  return FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

Status KnownPhones::refreshLocked(const FileId& id) {
  if (seen_ && *seen_ == id) return {};
  seen_.reset();
  Result<std::optional<std::string>> content = readFileIfExists(*path_, kMaxFileBytes);
  if (!content) return fail(std::move(content.error()));
  text_ = content->value_or("");
  pins_ = parse<decltype(pins_)>(text_);
  // A file that changed between the look and the read is read again next time.
  seen_ = id;
  return {};
}

Result<std::optional<std::string>> KnownPhones::pinOf(std::string_view origin) {
  // The stat, a system call, is made outside the lock that every request
  // to an https phone takes.
  const Result<FileId> id = look();
  if (!id) return fail(id.error());
  std::lock_guard lock(mu_);
  if (Status s = refreshLocked(*id); !s) return fail(std::move(s.error()));
  const auto it = pins_.find(origin);
  if (it == pins_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<KnownPhones::Recorded> KnownPhones::record(std::string_view origin, std::string_view pin) {
  std::lock_guard lock(mu_);
  // Looked at again under the lock: what another record wrote counts.
  const Result<FileId> id = look();
  if (!id) return fail(id.error());
  if (Status s = refreshLocked(*id); !s) return fail(std::move(s.error()));
  if (const auto it = pins_.find(origin); it != pins_.end()) return Recorded{it->second, false};

  const std::string& path = *path_;
  if (Status s = makeDirs(parentDir(path), 0700); !s) return fail(std::move(s.error()));
  std::string text = text_;
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text.append(origin).append(" ").append(pin).append("\n");
  const Result<ReplaceOutcome> written =
      replaceFileAtomically(path, text, {.mode = 0600, .keepExistingMode = false, .syncDirectory = true});
  if (!written) return fail(written.error());
  seen_.reset();  // read back at the next look-up, with the new file's times
  text_ = std::move(text);
  pins_.emplace(std::string(origin), std::string(pin));
  return Recorded{std::string(pin), true};
}

}  // namespace qwibit
