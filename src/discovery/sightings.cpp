/*
 * Turns resolved announcements into phone events. Two maps mirror each other: phones_ holds each
 * phone's sightings by key, and byInstance_ leads from a key back to its phones, so every change
 * touches both. seen() and gone() first alter the sightings, then call settle(), which compares
 * the best address left with the one last reported and emits the difference.
 */
#include "discovery/sightings.h"

#include <algorithm>
#include <utility>

#include "discovery/announcement.h"

namespace qwibit {

std::vector<FinderEvent> Sightings::seen(const Sighting& sighting) {
  std::vector<FinderEvent> events;
  const auto reached = announcedAddress(sighting.ip, sighting.port, sighting.txt);
  if (!reached) {
    for (const PhoneId& id : drop(sighting.instance)) settle(id, events);
    return events;
  }
  const PhoneId id{shownName(sighting.name), reached->address.starts_with("https://"), announcedPin(sighting.txt)};
  const std::string& name = std::get<0>(id);
  // Removes this phone's earlier sighting under the key and those of other names; the same name
  // with another pin stays.
  std::vector<PhoneId> dropped =
      drop(sighting.instance, [&](const PhoneId& other) { return other == id || std::get<0>(other) != name; });
  // Four other pins already share this key: all are dropped, so a fifth starts alone instead of
  // growing the set.
  if (byInstance_.count(sighting.instance) >= kMaxPhonesPerKey) {
    const auto more = drop(sighting.instance);
    dropped.insert(dropped.end(), more.begin(), more.end());
  }
  auto phone = phones_.find(id);
  if (phone == phones_.end()) {
    const bool paired = !std::get<2>(id).empty() && paired_ && paired_(std::get<2>(id));
    // Before the insert, so that the new phone is neither counted nor picked as the oldest.
    if (!paired) makeRoom(events);
    phone = phones_.emplace(id, Phone{{}, "", paired, arrivals_++}).first;
  }
  if (phone->second.sightings.size() < kMaxSightingsPerPhone) {
    phone->second.sightings.insert_or_assign(sighting.instance, Reached{reached->address, reached->ipv6});
    byInstance_.emplace(sighting.instance, id);
  }
  // Settled only after the insert: a phone that merely moved has its new sighting by then and is
  // not reported lost.
  for (const PhoneId& other : dropped) {
    if (other != id) settle(other, events);
  }
  settle(id, events);
  return events;
}

std::vector<FinderEvent> Sightings::gone(std::string_view instance) {
  std::vector<FinderEvent> events;
  for (const PhoneId& id : drop(instance)) settle(id, events);
  return events;
}

std::vector<FinderEvent> Sightings::forgetAll() {
  std::vector<FinderEvent> events;
  for (const auto& [id, phone] : phones_) {
    if (!phone.reported.empty()) events.emplace_back(PhoneLost{std::get<0>(id), std::get<1>(id), std::get<2>(id)});
  }
  phones_.clear();
  byInstance_.clear();
  return events;
}

bool Sightings::paired(std::string_view instance) const {
  const auto [first, last] = byInstance_.equal_range(instance);
  return std::any_of(first, last, [&](const auto& entry) { return phones_.at(entry.second).paired; });
}

// Leaves phones in phones_ even when their last sighting went; the caller must settle() each
// returned id.
std::vector<Sightings::PhoneId> Sightings::drop(std::string_view instance,
                                                const std::function<bool(const PhoneId&)>& which) {
  std::vector<PhoneId> dropped;
  auto [it, last] = byInstance_.equal_range(instance);
  while (it != last) {
    if (which && !which(it->second)) {
      ++it;
      continue;
    }
    auto& sightings = phones_.at(it->second).sightings;
    sightings.erase(sightings.find(instance));
    dropped.push_back(std::move(it->second));
    it = byInstance_.erase(it);
  }
  return dropped;
}

void Sightings::makeRoom(std::vector<FinderEvent>& events) {
  std::size_t unpaired = 0;
  auto oldest = phones_.end();
  for (auto it = phones_.begin(); it != phones_.end(); ++it) {
    if (it->second.paired) continue;
    ++unpaired;
    if (oldest == phones_.end() || it->second.arrival < oldest->second.arrival) oldest = it;
  }
  // With 63 unpaired phones there is room for one more; with 64 the oldest goes.
  if (unpaired < kMaxPhones) return;
  // A copy, because settle() erases the node holding the original.
  const PhoneId id = oldest->first;
  for (const auto& [instance, reached] : oldest->second.sightings) {
    auto [it, last] = byInstance_.equal_range(instance);
    while (it != last) it = it->second == id ? byInstance_.erase(it) : std::next(it);
  }
  oldest->second.sightings.clear();
  settle(id, events);
}

void Sightings::settle(const PhoneId& id, std::vector<FinderEvent>& events) {
  const auto phone = phones_.find(id);
  // An id may already have been erased, as when makeRoom() pushed out a phone that seen() had just
  // dropped from.
  if (phone == phones_.end()) return;
  Phone& p = phone->second;
  // The first IPv4 sighting by key, else the first IPv6 one: the same
  // choice from the same sightings, whatever order they came in.
  const Reached* best = nullptr;
  for (const auto& [instance, reached] : p.sightings) {
    // An IPv4 pick is final, an IPv6 one yields to the first IPv4: keys a (IPv6), b and c (IPv4)
    // give b.
    if (!best || (best->ipv6 && !reached.ipv6)) best = &reached;
  }
  if (!best) {
    if (!p.reported.empty()) events.emplace_back(PhoneLost{std::get<0>(id), std::get<1>(id), std::get<2>(id)});
    phones_.erase(phone);
    return;
  }
  if (best->address == p.reported) return;
  p.reported = best->address;
  events.emplace_back(PhoneFound{std::get<0>(id), p.reported, std::get<2>(id)});
}

}  // namespace qwibit
