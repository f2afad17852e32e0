// What the backends share: the announcements they have resolved, turned
// into the phones found and lost that a finder reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "discovery/phone_finder.h"

namespace qwibit {

// One resolved announcement, as a backend saw it: on one interface, over one
// protocol, at one address.
struct Sighting {
  std::string instance;  // the backend's key for it
  std::string name;      // the instance name as announced: outside bytes
  std::string ip;        // numeric
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // the TXT strings, "key=value" or "key"
};

// A phone is known by its shown name (shownName), whether it speaks https
// and the pin its announcement gives (announcedPin); it is reached at the
// address of one of its sightings, an IPv4 one first.
//
// A later sighting of one key replaces the earlier one of the same phone,
// and one of another name. Sightings of one key with the same name but
// another pin, or none, are kept side by side, up to kMaxPhonesPerKey: a
// resolver reports whichever host answered last for a name, so a phone and a
// neighbour announcing its name take turns, and both stay listed.
//
// Flood-proof: at most kMaxPhones phones that are not paired are kept; past
// that, a new one takes the place of the one that arrived first. Paired
// phones are always kept. Each phone keeps at most kMaxSightingsPerPhone
// sightings; those past it are ignored. Not thread-safe: a backend calls it
// from its one thread.
class Sightings {
 public:
  static constexpr std::size_t kMaxSightingsPerPhone = 16;
  static constexpr std::size_t kMaxPhonesPerKey = 4;

  // `paired` (empty: none is) is asked once per new phone with a pin.
  explicit Sightings(PairedPin paired = {}) : paired_(std::move(paired)) {}

  // The events once `sighting` is seen: phones found, found at another
  // address, or lost (pushed out, or renamed); a sighting that reaches
  // nothing (announcedAddress) takes the place of the earlier ones of the
  // same key as if they were gone.
  std::vector<FinderEvent> seen(const Sighting& sighting);

  // The events once the sightings of key `instance` are gone: phones lost,
  // or found at another address. An unknown key gives none.
  std::vector<FinderEvent> gone(std::string_view instance);

  // Every phone lost, and nothing kept.
  std::vector<FinderEvent> forgetAll();

  // Whether a sighting of key `instance` stands for a paired phone: a
  // backend that must let go of some announcements keeps those.
  bool paired(std::string_view instance) const;

 private:
  using PhoneId = std::tuple<std::string, bool, std::string>;  // shown name, https, pin
  struct Reached {
    std::string address;
    bool ipv6 = false;
  };
  struct Phone {
    std::map<std::string, Reached, std::less<>> sightings;  // by instance key
    std::string reported;                                   // the address last reported
    bool paired = false;
    std::uint64_t arrival = 0;
  };

  // Drops the sightings of `instance` that `which` picks (all when empty);
  // returns their phones.
  std::vector<PhoneId> drop(std::string_view instance, const std::function<bool(const PhoneId&)>& which = {});
  // Pushes out the unpaired phone that arrived first once kMaxPhones are kept.
  void makeRoom(std::vector<FinderEvent>& events);
  // Reports what changed for the phone `id` after its sightings changed.
  void settle(const PhoneId& id, std::vector<FinderEvent>& events);

  const PairedPin paired_;
  std::map<PhoneId, Phone> phones_;
  std::multimap<std::string, PhoneId, std::less<>> byInstance_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace qwibit
