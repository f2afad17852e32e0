// Announcing a receiver on the LAN as a phone app does, so that desktops
// find it: kServiceType with its name and TXT strings. The build compiles
// one backend: avahi_announcer.cpp (avahi-client) on Linux,
// dns_sd_announcer.cpp (dns_sd) on Apple.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/daemon_client.h"

namespace qwibit {

struct AnnounceSettings {
  std::string name;    // 1 to 63 bytes of UTF-8
  std::string listen;  // the address served on, as given to --listen
  int port = 0;
  std::vector<std::string> txt;  // "key=value" strings, in order, each at most 255 bytes
};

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

class Announcement {
 public:
  virtual ~Announcement() = default;
};

// Hears, once, why the receiver is not announced although the daemon
// answers (a name or a TXT string it refuses, say); from the daemon
// client's thread.
using AnnounceProblem = std::function<void(const std::string& why)>;

// Announces the receiver on `daemon` (which must outlive the announcement)
// for as long as the returned object lives; a name taken by another service
// gets the usual " #2". While the daemon is gone it waits, and announces
// again once the daemon is back. Nothing is returned for a loopback address
// (announceScope), nor when the platform's DNS-SD can't be used at all: then
// `problem` has heard why. The receiver serves all the same.
std::unique_ptr<Announcement> announce(DaemonClient& daemon, const AnnounceSettings& settings, AnnounceProblem problem);

}  // namespace qwibit
