// What both announcing backends share: where to announce, the name and the
// TXT strings.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "announce.h"
#include "pairing/host_name.h"
#include "text/utf8.h"

namespace qwibit::phone {
namespace {

// The index of the interface that holds `address` (of `family`), or 0.
unsigned interfaceHolding(int family, const void* address) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return 0;
  unsigned index = 0;
  // The first match with an index ends the walk. if_nametoindex gives 0 for an interface that has
  // just gone, and the search then goes on.
  for (const ifaddrs* a = all; a && !index; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    const bool same =
        family == AF_INET
            ? std::memcmp(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof(in_addr)) == 0
            : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, address, sizeof(in6_addr)) ==
                  0;
    if (same) index = if_nametoindex(a->ifa_name);
  }
  freeifaddrs(all);
  return index;
}

}  // namespace

AnnounceScope announceScope(std::string_view listen) {
  const std::string host(listen);
  in_addr v4;
  in6_addr v6;
  if (host == "localhost") return AnnounceScope{.announced = false};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return AnnounceScope{.announced = false};
    if (v4.s_addr == htonl(INADDR_ANY)) return AnnounceScope{.family = AF_INET};
    // An address that no interface holds gives index 0, which means every interface, still over
    // IPv4 alone.
    return AnnounceScope{.interfaceIndex = interfaceHolding(AF_INET, &v4), .family = AF_INET};
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return AnnounceScope{.announced = false};
    // "::" takes IPv4 connections too, where the system maps them.
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return AnnounceScope{};
    return AnnounceScope{.interfaceIndex = interfaceHolding(AF_INET6, &v6), .family = AF_INET6};
  }
  // Not a numeric address, such as a host name: every interface and both families.
  return AnnounceScope{};
}

std::string defaultAnnouncedName() {
  const std::string host = hostName();
  const auto* bytes = reinterpret_cast<const unsigned char*>(host.data());
  std::size_t end = 0;
  while (end < host.size()) {
    // Whole characters only: after 62 bytes of ASCII a 3-byte character would make 65, so the name
    // ends at 62. A length of 0 ends it too, and when that happens at the first byte the fallback
    // name is used.
    const std::size_t length = validUtf8Length(bytes + end, host.size() - end);
    if (length == 0 || end + length > 63) break;
    end += length;
  }
  return end ? host.substr(0, end) : "qwibit-phone";
}

std::vector<std::string> announcedTxt(const std::optional<Fingerprint>& fingerprint) {
  if (!fingerprint) return {"v=1", "tls=0"};
  // The pin's base64, as known_phones.txt holds it after "sha256//".
  return {"v=1", "tls=1", "pk=" + pinOfFingerprint(*fingerprint).substr(std::string_view("sha256//").size())};
}

}  // namespace qwibit::phone
