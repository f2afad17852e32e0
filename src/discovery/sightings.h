// What the backends share: the announcements they have resolved, turned
// into the phones found and lost that a finder reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/phone_finder.h"

namespace qwibit {

// One resolved announcement, as a backend saw it: on one interface, over one
// protocol, at one address.
struct Sighting {
  std::string instance;  // the backend's key for it; a later sighting of the same key replaces it
  std::string name;      // the instance name as announced: outside bytes
  std::string ip;        // numeric
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // the TXT strings, "key=value" or "key"
};

// A phone is known by its shown name (shownName) and reached at the
// address of one of its sightings: an IPv4 one first. At most kMaxPhones
// phones, each with at most kMaxSightingsPerPhone sightings, are kept; those
// past them are ignored, so a flood of announcements costs bounded memory.
// Not thread-safe: a backend calls it from its one thread.
class Sightings {
 public:
  static constexpr std::size_t kMaxSightingsPerPhone = 16;

  // The events once `sighting` is seen: a phone found, or found at another
  // address; a sighting that reaches nothing (announcedAddress) takes the
  // place of an earlier one of the same key as if that was gone.
  std::vector<FinderEvent> seen(const Sighting& sighting);

  // The events once the sighting of key `instance` is gone: a phone lost, or
  // found at another address. An unknown key gives none.
  std::vector<FinderEvent> gone(std::string_view instance);

  // Every phone lost, and nothing kept.
  std::vector<FinderEvent> forgetAll();

 private:
  struct Reached {
    std::string address;
    bool ipv6 = false;
  };
  struct Phone {
    std::map<std::string, Reached, std::less<>> sightings;  // by instance key
    std::string reported;                                   // the address last reported
  };

  // Drops the sighting of `instance`, if any; returns its phone's name, or "".
  std::string drop(std::string_view instance);
  // Reports what changed for the phone `name` after its sightings changed.
  void settle(const std::string& name, std::vector<FinderEvent>& events);

  std::map<std::string, Phone> phones_;                         // by shown name
  std::map<std::string, std::string, std::less<>> phoneNames_;  // instance key -> shown name
};

}  // namespace qwibit
