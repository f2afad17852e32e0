#include "discovery/sightings.h"

#include <utility>

#include "discovery/announcement.h"

namespace qwibit {

std::vector<FinderEvent> Sightings::seen(const Sighting& sighting) {
  std::vector<FinderEvent> events;
  const std::string dropped = drop(sighting.instance);
  const auto reached = announcedAddress(sighting.ip, sighting.port, sighting.txt);
  std::string name = shownName(sighting.name);
  auto phone = phones_.find(name);
  const bool fits =
      phone != phones_.end() ? phone->second.sightings.size() < kMaxSightingsPerPhone : phones_.size() < kMaxPhones;
  if (reached && fits) {
    if (phone == phones_.end()) phone = phones_.emplace(name, Phone{}).first;
    phone->second.sightings.emplace(sighting.instance, Reached{reached->address, reached->ipv6});
    phoneNames_.emplace(sighting.instance, name);
  }
  if (!dropped.empty() && dropped != name) settle(dropped, events);
  if (phone != phones_.end()) settle(name, events);
  return events;
}

std::vector<FinderEvent> Sightings::gone(std::string_view instance) {
  std::vector<FinderEvent> events;
  const std::string name = drop(instance);
  if (!name.empty()) settle(name, events);
  return events;
}

std::vector<FinderEvent> Sightings::forgetAll() {
  std::vector<FinderEvent> events;
  for (const auto& [name, phone] : phones_) {
    if (!phone.reported.empty()) events.emplace_back(PhoneLost{name});
  }
  phones_.clear();
  phoneNames_.clear();
  return events;
}

std::string Sightings::drop(std::string_view instance) {
  const auto it = phoneNames_.find(instance);
  if (it == phoneNames_.end()) return "";
  std::string name = std::move(it->second);
  phoneNames_.erase(it);
  auto& sightings = phones_.at(name).sightings;
  sightings.erase(sightings.find(instance));
  return name;
}

void Sightings::settle(const std::string& name, std::vector<FinderEvent>& events) {
  const auto phone = phones_.find(name);
  if (phone == phones_.end()) return;
  Phone& p = phone->second;
  // The first IPv4 sighting by key, else the first IPv6 one: the same
  // choice from the same sightings, whatever order they came in.
  const Reached* best = nullptr;
  for (const auto& [instance, reached] : p.sightings) {
    if (!best || (best->ipv6 && !reached.ipv6)) best = &reached;
  }
  if (!best) {
    if (!p.reported.empty()) events.emplace_back(PhoneLost{name});
    phones_.erase(phone);
    return;
  }
  if (best->address == p.reported) return;
  p.reported = best->address;
  events.emplace_back(PhoneFound{name, p.reported});
}

}  // namespace qwibit
