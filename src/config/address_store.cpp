#include "config/address_store.h"

#include "config/last_ip.h"
#include "text/utf8.h"

namespace qwibit {

Status AddressStore::save(std::string_view address) {
  const std::string_view trimmed = trimSpace(address);
  std::lock_guard lock(mu_);
  if (!onDisk_) {
    Result<std::string> saved = savedIP();
    if (saved) onDisk_ = std::move(*saved);
  }
  if (onDisk_ && *onDisk_ == trimmed) return {};
  onDisk_.reset();
  if (Status s = saveIP(trimmed); !s) return s;
  onDisk_ = std::string(trimmed);
  return {};
}

}  // namespace qwibit
