// Which clients count as one against the per-address connection cap.
#pragma once

#include <string>
#include <string_view>

namespace qwibit::phone {

// The key of the numeric address `address`: an IPv4 address as itself, an
// IPv4-mapped IPv6 one as its IPv4 address, any other IPv6 address as its
// /64 ("2001:db8:0:1::/64"), since one host is usually handed a whole /64
// and picks addresses from it at will. Anything else is its own key. Pure.
std::string clientKey(std::string_view address);

}  // namespace qwibit::phone
