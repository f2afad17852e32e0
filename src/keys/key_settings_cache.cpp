#include "keys/key_settings_cache.h"

#include <sys/stat.h>

#include <algorithm>

namespace qwibit {
namespace {

void wipeAndDelete(KeySettings* s) {
  wipeKeySettings(*s);
  delete s;
}

}  // namespace

Result<std::shared_ptr<const KeySettings>> KeySettingsCache::load(const std::vector<std::string>& candidates) {
  // Noted before anything is looked at: a change after that moves it on.
  const std::optional<std::uint64_t> changes = watch_ ? watch_->changes() : std::nullopt;
  if (changes) {
    std::lock_guard lock(mu_);
    if (entry_ && entry_->changes == changes) return entry_->settings;
  }
  // Taken before the look-up: a change made after it can't carry an older time.
  const auto lookedAt = std::chrono::system_clock::now().time_since_epoch();
  struct stat st {};
  const auto found = std::ranges::find_if(candidates, [&](const std::string& p) { return lstat(p.c_str(), &st) == 0; });
  if (found == candidates.end()) {
    // Its error names every place; a file that appeared meanwhile is read.
    auto path = findKeySettingsFile(candidates);
    if (!path) return fail(std::move(path.error()));
    return read(*path, std::nullopt, lookedAt, changes);
  }

  std::optional<FileId> id;
  // A symbolic link is known by the file it leads to; a dangling one is read
  // (and fails) as any other unreadable file.
  if (!S_ISLNK(st.st_mode) || stat(found->c_str(), &st) == 0) {
    id = FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtime),
                static_cast<long long>(st.st_ctime)};
  }
  if (id) {
    std::shared_ptr<const KeySettings> kept;
    {
      std::lock_guard lock(mu_);
      if (entry_ && entry_->path == *found && entry_->id == *id && entry_->settled) kept = entry_->settings;
    }
    if (kept) {
      // A chmod of the file changes its times, but one of its folder does
      // not: the copy kept is handed out only while both are still private.
      if (Status s =
              checkKeySettingsPrivacy(*found, {static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid)});
          !s) {
        return fail(std::move(s.error()));
      }
      std::lock_guard lock(mu_);
      if (entry_ && entry_->settings == kept) entry_->changes = changes;
      return kept;
    }
  }
  return read(*found, id, lookedAt, changes);
}

Result<std::shared_ptr<const KeySettings>> KeySettingsCache::read(const std::string& path, std::optional<FileId> id,
                                                                  std::chrono::nanoseconds lookedAt,
                                                                  std::optional<std::uint64_t> changes) {
  filesRead_.fetch_add(1, std::memory_order_relaxed);
  auto parsed = readKeySettingsFile(path);
  if (!parsed) return fail(std::move(parsed.error()));
  std::shared_ptr<KeySettings> settings(new KeySettings(std::move(*parsed)), wipeAndDelete);

  // A watch sees every write, whatever the time stamps' grain.
  const bool settled = id && std::chrono::seconds(std::max(id->modified, id->changed)) + settle_ < lookedAt;
  std::lock_guard lock(mu_);
  if (id && (settled || changes)) {
    entry_ = Entry{path, *id, settings, changes, settled};
  } else {
    entry_.reset();
  }
  return settings;
}

}  // namespace qwibit
