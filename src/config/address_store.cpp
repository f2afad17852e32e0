/*
 * Keeps a copy of the saved address under a mutex, so that a save compares with memory and touches
 * the file only when the address differs.
 */
#include "config/address_store.h"

#include "config/last_ip.h"
#include "text/utf8.h"

namespace qwibit {

Result<std::string> AddressStore::load() {
  std::lock_guard lock(mu_);
  Result<std::string> saved = savedIP(file_);
  if (saved) onDisk_ = *saved;
  return saved;
}

Status AddressStore::save(std::string_view address) {
  const std::string_view trimmed = trimSpace(address);
  std::lock_guard lock(mu_);
  if (!onDisk_) {
    Result<std::string> saved = savedIP(file_);
    if (saved) onDisk_ = std::move(*saved);
  }
  if (onDisk_ && *onDisk_ == trimmed) return {};
  // Cleared before writing, so a failed save can't leave the old value to be matched later.
  onDisk_.reset();
  if (Status s = saveIP(file_, trimmed); !s) return s;
  onDisk_ = std::string(trimmed);
  return {};
}

}  // namespace qwibit
