// The parsed key settings file, kept while the file stays as it was, so that
// a request costs a stat of each place looked at instead of an open, a read
// and a parse. Only the scrambled settings are kept, never the key they hold.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_watch.h"
#include "keys/key_settings.h"

namespace qwibit {

class KeySettingsCache {
 public:
  // Above the coarsest timestamps in use (2 seconds on FAT) plus the second
  // that whole-second times lose.
  static constexpr std::chrono::nanoseconds kDefaultSettle = std::chrono::seconds(5);

  // A file whose modification or change time is less than `settle` before
  // the look-up is read again next time: a rewrite within the same timestamp
  // tick would leave its size and times as they were. `watch`, when given,
  // watches every candidate place and outlives the cache.
  explicit KeySettingsCache(std::chrono::nanoseconds settle = kDefaultSettle, const FileWatch* watch = nullptr)
      : settle_(settle), watch_(watch) {}

  // What findKeySettingsFile + readKeySettingsFile give for `candidates`, with
  // their errors unchanged. While the watch has seen no change since the
  // copy kept was read, that copy is handed out with no system call at all.
  // Otherwise the file that they find is read again whenever its path,
  // device, inode, size, modification time or change time differ from those
  // of the copy kept; whether it is private (checkKeySettingsPrivacy) is
  // looked at on every such call, a kept copy notwithstanding. A failure is
  // never kept. Safe from any thread.
  Result<std::shared_ptr<const KeySettings>> load(const std::vector<std::string>& candidates);

  // How many times a file has been read so far.
  std::size_t filesRead() const { return filesRead_.load(std::memory_order_relaxed); }

 private:
  struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0;  // whole seconds since the epoch
    long long changed = 0;

    bool operator==(const FileId&) const = default;
  };
  struct Entry {
    std::string path;
    FileId id;
    std::shared_ptr<const KeySettings> settings;
    std::optional<std::uint64_t> changes;  // the watch's count before the file was looked at
    // Old enough that its id tells a change; a younger one is kept only
    // while the watch sees none.
    bool settled = false;
  };

  Result<std::shared_ptr<const KeySettings>> read(const std::string& path, std::optional<FileId> id,
                                                  std::chrono::nanoseconds lookedAt,
                                                  std::optional<std::uint64_t> changes);

  const std::chrono::nanoseconds settle_;
  const FileWatch* const watch_;
  std::atomic<std::size_t> filesRead_{0};
  std::mutex mu_;
  std::optional<Entry> entry_;
};

}  // namespace qwibit
