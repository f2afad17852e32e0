// The built signing key, kept while the key settings file stays the same.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "keys/desktop_key.h"
#include "keys/key_settings_cache.h"

namespace qwibit {

class SigningKeyCache {
 public:
  // `candidates`: the places the key settings file is looked for, in order.
  // `watch`, when given, watches them all and outlives the cache.
  explicit SigningKeyCache(std::vector<std::string> candidates,
                           std::chrono::nanoseconds settle = KeySettingsCache::kDefaultSettle,
                           const FileWatch* watch = nullptr);

  // The key of the first settings file found. It is built again whenever
  // KeySettingsCache reads the file again (a changed file, a file younger
  // than the settle time, a file that appeared in an earlier place); a
  // failure is never kept. OpenSSL clears the private scalar when the last
  // holder drops the key. Safe from any thread.
  Result<std::shared_ptr<const PkeyHandle>> key();

  // How many keys have been built so far.
  std::size_t keysBuilt() const;

 private:
  const std::vector<std::string> candidates_;
  KeySettingsCache settings_;
  mutable std::mutex mu_;
  std::shared_ptr<const KeySettings> builtFrom_;
  std::shared_ptr<const PkeyHandle> key_;
  std::size_t built_ = 0;
};

}  // namespace qwibit
