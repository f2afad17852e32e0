// The phone's address as the user typed it, turned into a request URL.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

inline constexpr std::string_view kEmptyAddressError = "IP地址不能为空";
inline constexpr std::string_view kInvalidAddressPrefix = "IP地址无效: ";

inline constexpr std::string_view kHttpsScheme = "https://";

// "<scheme>host:port" + path for a typed address. Accepted, after Unicode
// white space is trimmed, one leading "http://" or "https://" (lower case)
// taken as the scheme (none means http) and every trailing "/" dropped:
// host, host:port, [IPv6], [IPv6]:port and a bare IPv6 address, where the
// host is a dotted-quad IPv4 address, an IPv6 literal or a DNS name and the
// port is decimal 1-65535 (empty means 5050 for http, 5051 for https).
// Errors: "IP地址不能为空" when no host is left; otherwise "IP地址无效: " + the
// address as printableText shows it. Pure; any thread.
Result<std::string> endpointURL(std::string_view address, std::string_view path);

// The phone that an address reaches: endpointURL's "<scheme>host:port"
// without a path, the same for every spelling of one phone. http and https
// to one host are two phones. Errors as endpointURL.
Result<std::string> phoneOrigin(std::string_view address);

// True for an origin or URL that phoneOrigin or endpointURL made for https.
inline bool isHttps(std::string_view originOrUrl) { return originOrUrl.starts_with(kHttpsScheme); }

}  // namespace qwibit
