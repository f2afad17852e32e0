// The seam to the platform's DNS-SD: finds the phones that announce the
// receiving service on the LAN. The build compiles one backend:
// avahi_finder.cpp (avahi-client) on Linux, dns_sd_finder.cpp (dns_sd) on
// Apple; tests hand in one of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"
#include "discovery/daemon_client.h"

namespace qwibit {

// The service a phone announces: its instance name is the phone's name, and
// its TXT strings say "v=1" and, when the port speaks HTTPS, "tls=1" and
// "pk=<base64>": the SHA-256 of its key's DER SubjectPublicKeyInfo, the
// value a pin holds after "sha256//". A pk is only a hint of which phone it
// is: the key is checked on every connection.
inline constexpr char kServiceType[] = "_qwibit._tcp";

// What the phones' announcements may cost the desktop: past kMaxPhones, a
// newer phone that is not paired takes the place of the oldest such one;
// names past kMaxNameBytes are cut off.
inline constexpr std::size_t kMaxPhones = 64;
inline constexpr std::size_t kMaxNameBytes = 63;  // one DNS label

// A phone announced itself, or its address changed. `name` is the announced
// name made safe to show (shownName); `address` is what a user would type to
// reach it: "<IP>:<port>" or "https://<IP>:<port>", an IPv6 address in
// brackets; `pin` is "sha256//<pk>" for an https phone that announced a
// well-formed pk, else "". Announcements of one name with other keys (or
// none, or no TLS) are other phones: a phone is its name, whether it speaks
// https, and its pin.
struct PhoneFound {
  std::string name;
  std::string address;
  std::string pin;
};

// The phone of that name, TLS and pin is gone.
struct PhoneLost {
  std::string name;
  bool https = false;
  std::string pin;
};

// Whether `pin` is one of a paired phone ("known_phones.txt" holds it).
// Asked on the finder's thread.
using PairedPin = std::function<bool(std::string_view pin)>;

// The finder has stopped working (the daemon went away, where the backend
// does not wait for it); every phone it reported was lost first. Nothing
// follows.
struct FinderFailed {
  Error error;
};

using FinderEvent = std::variant<PhoneFound, PhoneLost, FinderFailed>;

// Hears the finder's events, one at a time, on the finder's own thread; it
// must return soon and must not call stop().
using FinderSink = std::function<void(FinderEvent event)>;

class PhoneFinder {
 public:
  virtual ~PhoneFinder() = default;

  // Starts browsing for kServiceType; the events go to `sink` until stop().
  // Where the daemon can come and go (avahi), a daemon that is gone is
  // waited for: its phones are reported lost meanwhile, and browsing starts
  // again once it is back. Fails, and reports nothing, when the platform's
  // DNS-SD can't be used at all. Call once.
  virtual Status start(FinderSink sink) = 0;

  // Stops browsing: once it returns, the sink hears nothing more. Any thread
  // but the sink's; safe to call again, or without a start.
  virtual void stop() = 0;
};

// The platform's finder on `daemon` (which must outlive it), idle until
// started. `paired` (empty: none is) decides which phones a flood of
// announcements can't push out.
std::unique_ptr<PhoneFinder> makePhoneFinder(DaemonClient& daemon, PairedPin paired = {});

}  // namespace qwibit
