// What one client may hold of the receiver's server. A connection costs a
// socket and a few KiB, never a thread, so what bounds slow or idle clients
// is these.
#pragma once

#include <chrono>
#include <cstddef>

namespace qwibit::phone {

struct ServerLimits {
  // How long a connection may wait for the first byte of its next request
  // (of its first one too) before it is closed.
  std::chrono::milliseconds keepAlive{5000};
  // From a request's first byte until it has arrived whole, and again for
  // sending its answer. Fixed: more bytes do not extend it, so a client that
  // trickles its request is cut off when it runs out.
  std::chrono::milliseconds requestDeadline{10000};
  // An answer that has made no write progress for this long (its client
  // does not read) lets its connection give way, like one that waits for a
  // request.
  std::chrono::milliseconds writeStall{2000};
  // Connections open at once from one client address (an IPv6 client by its
  // /64); a further one is closed as soon as it is accepted.
  std::size_t connectionsPerAddress = 32;
  // Connections open at once in all. At this total a new connection takes the
  // place of the one that has waited longest without a complete request (or
  // with an answer stalled past writeStall) among those of the addresses
  // holding the most, when its own address holds at
  // least two fewer, or none; else it is closed as soon as it is accepted.
  std::size_t connections = 1024;
};

}  // namespace qwibit::phone
