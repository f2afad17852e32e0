// The phone's address as the user typed it, turned into a request URL.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

inline constexpr std::string_view kEmptyAddressError = "IP地址不能为空";
inline constexpr std::string_view kInvalidAddressPrefix = "IP地址无效: ";

inline constexpr std::string_view kHttpsScheme = "https://";

// "<scheme>host:port" + path for a typed address: where its requests go, the
// host and port as typed. Accepted, after Unicode white space is trimmed,
// one leading "http://" or "https://" (letters of either case) taken as the
// scheme (none means http) and every trailing "/" dropped: host, host:port,
// [IPv6], [IPv6]:port and a bare IPv6 address, where the host is a
// dotted-quad IPv4 address (four decimal parts, none with a leading zero),
// an IPv6 literal or a DNS name whose last label does not read as a number
// (decimal, or "0x" and hex digits: resolvers take "127.1" and "0x7f000001"
// for 127.0.0.1), and the port is decimal 1-65535 (empty means 5050 for
// http, 5051 for https). The unspecified addresses 0.0.0.0 and [::] (which
// reach this computer) are refused, in any spelling. An IPv4-mapped IPv6
// address ([::ffff:a.b.c.d]) goes to its IPv4 address a.b.c.d.
// Errors: "IP地址不能为空" when no host is left; otherwise "IP地址无效: " + the
// address as printableText shows it. Pure; any thread.
Result<std::string> endpointURL(std::string_view address, std::string_view path);

// The phone that an address reaches, the same text for every spelling of
// it: "<scheme>host:port" with the scheme and a name's letters in lower case
// and without its trailing dot, an IPv6 literal in brackets in its RFC 5952
// form (an IPv4-mapped one as its dotted quad), and the port as a decimal
// number, the scheme's default written out.
// It is what pins, delivery queues and the realtime mirror know a phone by.
// Nothing is resolved: "localhost" and "127.0.0.1" are two phones, and so
// are http and https to one host. Errors as endpointURL. Pure; any thread.
Result<std::string> phoneOrigin(std::string_view address);

// phoneOrigin of an https address; for any other address, the error
// "不是 https:// 地址: " + the address as printableText shows it. How the lines
// of known_phones.txt are read: only https phones have pins.
Result<std::string> httpsOrigin(std::string_view address);

// Both at once, from one parse: the origin, and the request URL's start
// (endpointURL without the path).
struct PhoneTarget {
  std::string origin;
  std::string base;
};
Result<PhoneTarget> phoneTarget(std::string_view address);

// True for an origin or URL that phoneOrigin or endpointURL made for https.
inline bool isHttps(std::string_view originOrUrl) { return originOrUrl.starts_with(kHttpsScheme); }

}  // namespace qwibit
