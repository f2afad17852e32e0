#include "discovery/found_phones.h"

namespace qwibit {

bool FoundPhones::apply(const FinderEvent& event) {
  if (const auto* found = std::get_if<PhoneFound>(&event)) {
    auto [it, added] = addresses_.try_emplace(found->name, found->address);
    if (added) return true;
    if (it->second == found->address) return false;
    it->second = found->address;
    return true;
  }
  if (const auto* lost = std::get_if<PhoneLost>(&event)) return addresses_.erase(lost->name) > 0;
  return false;
}

std::vector<PhoneFound> FoundPhones::list() const {
  std::vector<PhoneFound> phones;
  phones.reserve(addresses_.size());
  for (const auto& [name, address] : addresses_) phones.push_back(PhoneFound{name, address});
  return phones;
}

}  // namespace qwibit
