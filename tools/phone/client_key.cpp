#include "client_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace qwibit::phone {

std::string clientKey(std::string_view address) {
  // A link-local client's zone ("%eth0") names our interface, not the client.
  const std::string text(address.substr(0, address.find('%')));
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  char out[INET6_ADDRSTRLEN];
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4;
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  std::memset(&v6.s6_addr[8], 0, 8);
  return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out)) + "/64";
}

}  // namespace qwibit::phone
