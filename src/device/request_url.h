// The request's URL as the transport reads it: parsed by libcurl, its origin
// for the pool and for redirects, and how failures name it.
// Only the transport's own files include this.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "device/curl_setup.h"
#include "device/http_transport.h"

namespace qwibit {

// Scheme, host and port as libcurl reads them, the host in lower case and
// the port filled in.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The origin of a parsed URL, or of a URL's text; nothing when libcurl can't
// tell it.
std::optional<Origin> originParts(CURLU* u);
std::optional<Origin> parseOrigin(const char* url);

// Scheme, host and port of a URL's text, as written: the key that the pool
// keeps handles under.
std::string_view originOf(std::string_view url);

// "<Method> \"<url>\": <why>", e.g. "Post \"http://…/insert\": …".
HttpFailure requestFailure(const HttpRequest& request, std::string_view why, bool bodySent);

// The request's URL parsed by libcurl, or the failure "parse \"<url>\":
// <why>" with `why` as its cause (bodySent false).
std::expected<Url, HttpFailure> parseRequestUrl(const HttpRequest& request);

// Whether `url` starts with `prefix`, ASCII letters of either case.
bool startsWithNoCase(std::string_view url, std::string_view prefix);

}  // namespace qwibit
