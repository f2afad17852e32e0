/*
 * Holds the current list of phones as a map from name, TLS use and pin to the latest address.
 * apply() folds each finder event into that map, and found() and list() copy it out, with list()
 * also judging each entry by its pin.
 */
#include "discovery/found_phones.h"

#include <algorithm>
#include <set>

namespace qwibit {

std::string_view markWord(PhoneMark mark) {
  switch (mark) {
    case PhoneMark::paired: return "paired";
    case PhoneMark::fresh: return "new";
    case PhoneMark::unencrypted: return "unencrypted";
    case PhoneMark::nameClash: return "name-clash";
  }
  return "new";
}

bool FoundPhones::apply(const FinderEvent& event) {
  if (const auto* found = std::get_if<PhoneFound>(&event)) {
    const bool https = found->address.starts_with("https://");
    // try_emplace leaves an existing entry alone, so the old address is still there to compare;
    // hearing the same address twice returns false.
    auto [it, added] = addresses_.try_emplace({found->name, https, found->pin}, found->address);
    if (added) return true;
    if (it->second == found->address) return false;
    it->second = found->address;
    return true;
  }
  if (const auto* lost = std::get_if<PhoneLost>(&event))
    return addresses_.erase({lost->name, lost->https, lost->pin}) > 0;
  return false;
}

std::vector<PhoneFound> FoundPhones::found() const {
  std::vector<PhoneFound> phones;
  phones.reserve(addresses_.size());
  for (const auto& [id, address] : addresses_) phones.push_back(PhoneFound{std::get<0>(id), address, std::get<2>(id)});
  return phones;
}

std::vector<ListedPhone> FoundPhones::list(const PairedPin& paired) const {
  std::vector<ListedPhone> phones;
  phones.reserve(addresses_.size());
  std::set<std::string_view> pairedNames;
  // A full pass first, since the mark of one entry depends on others: for one name, plain HTTP
  // sorts before https, so a clash can precede the paired phone.
  for (const auto& [id, address] : addresses_) {
    const auto& [name, https, pin] = id;
    if (https && !pin.empty() && paired && paired(pin)) pairedNames.insert(name);
  }
  for (const auto& [id, address] : addresses_) {
    const auto& [name, https, pin] = id;
    PhoneMark mark = https ? PhoneMark::fresh : PhoneMark::unencrypted;
    // Calling `paired` unchecked is fine here: with an empty one, pairedNames stays empty and the
    // test stops earlier.
    if (https && !pin.empty() && pairedNames.contains(name) && paired(pin)) {
      mark = PhoneMark::paired;
    } else if (pairedNames.contains(name)) {
      mark = PhoneMark::nameClash;
    }
    phones.push_back(ListedPhone{name, address, mark});
  }
  // By name and address already; the paired ones move to the front.
  std::stable_partition(phones.begin(), phones.end(), [](const ListedPhone& p) { return p.mark == PhoneMark::paired; });
  return phones;
}

}  // namespace qwibit
