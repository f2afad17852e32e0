// The one connection a process keeps to the platform's DNS-SD daemon, shared
// by everything in it that finds (makePhoneFinder) or announces (announce).
// The build compiles one backend: avahi_daemon_client.cpp (avahi-client) on
// Linux, dns_sd_daemon_client.cpp (dns_sd) on Apple.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace qwibit {

class DaemonClient {
 public:
  virtual ~DaemonClient() = default;

  // Whether the daemon answers now. Error: "连不上 avahi-daemon（<why>）".
  virtual Status reachable() = 0;
};

// Hears one line when the daemon goes away (or is not there at the start),
// and one when it is back; on the client's own thread. A daemon that
// restarts (a package upgrade does that) is an ordinary event: the client
// connects again by itself, and its finders and announcements carry on.
using DaemonNotice = std::function<void(const std::string& line)>;

// The platform's client, connecting at once; it lives as long as every
// finder and announcement made on it.
std::unique_ptr<DaemonClient> makeDaemonClient(DaemonNotice notice);

}  // namespace qwibit
