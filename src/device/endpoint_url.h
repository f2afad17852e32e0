// The phone's address as the user typed it, turned into a request URL.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

inline constexpr std::string_view kEmptyAddressError = "IP地址不能为空";
inline constexpr std::string_view kInvalidAddressPrefix = "IP地址无效: ";

// "http://host:port" + path for a typed address. Accepted, after Unicode
// white space is trimmed and one leading "http://" (lower case) and every
// trailing "/" are dropped: host, host:port, [IPv6], [IPv6]:port and a bare
// IPv6 address, where the host is a dotted-quad IPv4 address, an IPv6 literal
// or a DNS name and the port is decimal 1-65535 (empty means 5050). An
// address that then starts with "https://" is refused: it would go out
// unencrypted. Errors: "IP地址不能为空" when no host is left; otherwise
// "IP地址无效: " + the address as printableText shows it. Pure; any thread.
Result<std::string> endpointURL(std::string_view address, std::string_view path);

// The phone that an address reaches: endpointURL's "http://host:port" without
// a path, the same for every spelling of one phone. Errors as endpointURL.
Result<std::string> phoneOrigin(std::string_view address);

}  // namespace qwibit
