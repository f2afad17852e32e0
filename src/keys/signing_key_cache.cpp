#include "keys/signing_key_cache.h"

namespace qwibit {

SigningKeyCache::SigningKeyCache(std::vector<std::string> candidates, std::chrono::nanoseconds settle,
                                 const FileWatch* watch)
    : candidates_(std::move(candidates)), settings_(settle, watch) {}

Result<std::shared_ptr<const PkeyHandle>> SigningKeyCache::key() {
  auto settings = settings_.load(candidates_);
  if (!settings) return fail(std::move(settings.error()));
  {
    // The settings cache hands out the same object for as long as the file
    // is unchanged, so its identity says whether the key still fits.
    std::lock_guard lock(mu_);
    if (builtFrom_ == *settings && key_) return key_;
  }
  auto built = signingKeyFromSettings(**settings);
  if (!built) return fail(std::move(built.error()));
  auto key = std::make_shared<const PkeyHandle>(std::move(*built));
  std::lock_guard lock(mu_);
  ++built_;
  builtFrom_ = std::move(*settings);
  key_ = key;
  return key;
}

std::size_t SigningKeyCache::keysBuilt() const {
  std::lock_guard lock(mu_);
  return built_;
}

}  // namespace qwibit
