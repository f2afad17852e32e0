// The receiver announcing itself on the LAN as a phone app does, so that
// desktops find it: kServiceType with its name and the TXT strings it is
// given ("v=1", "tls=1" and "pk=..." for HTTPS: announcedTxt).
// The build compiles one backend: announce_avahi.cpp (avahi-client) on
// Linux, announce_dns_sd.cpp (dns_sd) on Apple.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/fingerprint.h"

namespace qwibit::phone {

struct AnnounceSettings {
  std::string name;    // 1 to 63 bytes of UTF-8
  std::string listen;  // the address served on, as given to --listen
  int port = 0;
  bool tls = false;
  std::vector<std::string> txt;  // each 1 to 255 bytes
};

// "v=1", then "tls=0"; or for an HTTPS receiver whose key has `fingerprint`,
// "tls=1" and "pk=<standard padded base64 of it>".
std::vector<std::string> announcedTxt(const std::optional<Fingerprint>& fingerprint);

// Where announcing a receiver that listens on one address makes sense: on
// every interface (0) or on the one that holds the address, over IPv4, IPv6
// or both (AF_UNSPEC). A loopback address is reached from this computer
// alone, so it is not announced at all.
struct AnnounceScope {
  bool announced = true;
  unsigned interfaceIndex = 0;
  int family = 0;  // AF_UNSPEC
};
AnnounceScope announceScope(std::string_view listen);

// The host name, cut to 63 bytes between characters; "qwibit-phone" when
// the system gives none.
std::string defaultAnnouncedName();

class Announcement {
 public:
  virtual ~Announcement() = default;
};

// Hears, once, why the receiver is not (or no longer) announced; from the
// announcing thread.
using AnnounceProblem = std::function<void(const std::string& why)>;

// Announces the receiver for as long as the returned object lives; a name
// taken by another service gets the usual " #2". Nothing is returned for a
// loopback address (announceScope), nor when no daemon can be reached:
// then `problem` has heard why. The receiver serves all the same.
std::unique_ptr<Announcement> announce(const AnnounceSettings& settings, AnnounceProblem problem);

}  // namespace qwibit::phone
