// What both announcing backends share: where to announce.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "discovery/announcer.h"

namespace qwibit {
namespace {

// The index of the interface that holds `address` (of `family`), or 0.
unsigned interfaceHolding(int family, const void* address) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return 0;
  unsigned index = 0;
  // Ends at the first match with a usable index; if_nametoindex gives 0 for an interface that has
  // just vanished, and the search then goes on.
  for (const ifaddrs* a = all; a && !index; a = a->ifa_next) {
    // An entry may carry no address at all, and the family has to match before the casts below are
    // valid.
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    const bool same =
        family == AF_INET
            ? std::memcmp(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof(in_addr)) == 0
            : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, address, sizeof(in6_addr)) ==
                  0;
    if (same) index = if_nametoindex(a->ifa_name);
  }
  // The names belong to this list, so it is freed only after the last lookup.
  freeifaddrs(all);
  return index;
}

}  // namespace

// Tries the text as localhost, then IPv4, then IPv6. Loopback addresses are not announced, as
// other machines can't reach them; a specific address is tied to its interface and family.
AnnounceScope announceScope(std::string_view listen) {
  const std::string host(listen);
  in_addr v4;
  in6_addr v6;
  if (host == "localhost") return AnnounceScope{.announced = false};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return AnnounceScope{.announced = false};
    if (v4.s_addr == htonl(INADDR_ANY)) return AnnounceScope{.family = AF_INET};
    // The index is 0 when no interface holds the address.
    return AnnounceScope{.interfaceIndex = interfaceHolding(AF_INET, &v4), .family = AF_INET};
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return AnnounceScope{.announced = false};
    // "::" takes IPv4 connections too, where the system maps them.
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return AnnounceScope{};
    return AnnounceScope{.interfaceIndex = interfaceHolding(AF_INET6, &v6), .family = AF_INET6};
  }
  // Text that is no numeric address, empty included, gets the default scope.
  return AnnounceScope{};
}

}  // namespace qwibit
