#include "device/endpoint_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "text/printable_text.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

constexpr std::string_view kDefaultPort = "5050";
constexpr std::string_view kDefaultTlsPort = "5051";

struct HostPort {
  std::string_view host;
  std::string_view port;
  bool bracketed = false;  // written as "[host]", which only an IPv6 address may be
};

// The strict split: "host:port" or "[host]:port", with no stray brackets and
// no colon in an unbracketed host.
std::optional<HostPort> splitHostPort(std::string_view t) {
  const std::size_t colon = t.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort hp;
  std::size_t openFrom = 0;   // a '[' at or after this is stray
  std::size_t closeFrom = 0;  // likewise a ']'
  if (t.front() == '[') {
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    hp.host = t.substr(1, close - 1);
    openFrom = 1;
    closeFrom = close + 1;
  } else {
    hp.host = t.substr(0, colon);
    if (hp.host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (t.find('[', openFrom) != std::string_view::npos) return std::nullopt;
  if (t.find(']', closeFrom) != std::string_view::npos) return std::nullopt;
  hp.port = t.substr(colon + 1);
  return hp;
}

bool isBracketed(std::string_view s) { return s.size() >= 2 && s.front() == '[' && s.back() == ']'; }

// A host in brackets has them removed; unbalanced ones stay, to be refused.
std::string_view unbracket(std::string_view s) { return isBracketed(s) ? s.substr(1, s.size() - 2) : s; }

HostPort splitAddress(std::string_view t, std::string_view defaultPort) {
  if (auto hp = splitHostPort(t)) {
    // The strict split has taken the brackets off already.
    return {unbracket(hp->host), hp->port, t.front() == '[' || isBracketed(hp->host)};
  }
  if (const std::size_t colon = t.find(':');
      colon != std::string_view::npos && t.find(':', colon + 1) == std::string_view::npos) {
    return {t.substr(0, colon), t.substr(colon + 1)};
  }
  // No colon, or a bare IPv6 address whose last group must not pass for a port.
  return {unbracket(t), defaultPort, isBracketed(t)};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// inet_pton reads up to a NUL, so the characters are checked first.
bool isIPv4(std::string_view host) {
  in_addr out{};
  return host.size() < INET_ADDRSTRLEN && std::ranges::all_of(host, [](char c) { return isDigit(c) || c == '.'; }) &&
         inet_pton(AF_INET, std::string(host).c_str(), &out) == 1;
}

bool isIPv6(std::string_view host) {
  in6_addr out{};
  return host.size() < INET6_ADDRSTRLEN &&
         std::ranges::all_of(host, [](char c) { return isHexDigit(c) || c == ':' || c == '.'; }) &&
         inet_pton(AF_INET6, std::string(host).c_str(), &out) == 1;
}

// Letters, digits and inner hyphens, labels of 1-63, 253 in all, one
// trailing dot allowed. A last label of digits only would be read as a
// number by resolvers ("127.1"), so only a real dotted quad may end so.
bool isDnsName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::string_view last;
  for (std::string_view rest = host; !rest.empty();) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool alnum = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    if (rest.empty()) return false;
  }
  return !std::ranges::all_of(last, isDigit);
}

bool isPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, isDigit)) return false;
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

// The address as typed, with control characters written as \u00XX so that a
// NUL or a line break shows in the alert instead of cutting it.
std::string invalidAddress(std::string_view address) {
  return std::string(kInvalidAddressPrefix) + printableText(address);
}

}  // namespace

Result<std::string> phoneOrigin(std::string_view address) {
  std::string_view t = trimSpace(address);
  std::string_view scheme = "http://";
  std::string_view defaultPort = kDefaultPort;
  if (t.starts_with(kHttpsScheme)) {
    scheme = kHttpsScheme;
    defaultPort = kDefaultTlsPort;
  }
  if (t.starts_with(scheme)) t.remove_prefix(scheme.size());
  // A second scheme ("http://https://…") is no spelling of a phone.
  if (t.starts_with("http://") || t.starts_with(kHttpsScheme)) return fail(invalidAddress(address));
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.empty()) return fail(std::string(kEmptyAddressError));

  auto [host, port, bracketed] = splitAddress(t, defaultPort);
  if (host.empty()) return fail(std::string(kEmptyAddressError));
  if (port.empty()) port = defaultPort;

  const bool v6 = host.find(':') != std::string_view::npos;
  const bool hostOk = v6 ? isIPv6(host) : !bracketed && (isIPv4(host) || isDnsName(host));
  if (!hostOk || !isPort(port)) {
    return fail(invalidAddress(address));
  }
  std::string origin(scheme);
  if (v6) {
    origin.append("[").append(host).append("]");
  } else {
    origin.append(host);
  }
  origin.append(":").append(port);
  return origin;
}

Result<std::string> endpointURL(std::string_view address, std::string_view path) {
  auto origin = phoneOrigin(address);
  if (!origin) return origin;
  origin->append(path);
  return origin;
}

}  // namespace qwibit
