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

struct IPv6Host {
  std::string text;  // the address in its RFC 5952 form, or a mapped one's dotted quad
  bool mapped = false;
};

// The address in its RFC 5952 form (lower case, the longest run of zero
// groups shortened); an IPv4-mapped address as its IPv4 address, which it
// reaches. Nothing for what is no IPv6 literal.
std::optional<IPv6Host> canonicalIPv6(std::string_view host) {
  in6_addr out{};
  if (host.size() >= INET6_ADDRSTRLEN ||
      !std::ranges::all_of(host, [](char c) { return isHexDigit(c) || c == ':' || c == '.'; }) ||
      inet_pton(AF_INET6, std::string(host).c_str(), &out) != 1) {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN];
  if (IN6_IS_ADDR_V4MAPPED(&out)) {
    if (!inet_ntop(AF_INET, &out.s6_addr[12], text, sizeof text)) return std::nullopt;
    return IPv6Host{text, true};
  }
  if (!inet_ntop(AF_INET6, &out, text, sizeof text)) return std::nullopt;
  return IPv6Host{text, false};
}

// "Any address": connecting to it reaches this computer, whatever a phone
// announced or a person meant by it.
bool isUnspecified(std::string_view canonicalHost) { return canonicalHost == "0.0.0.0" || canonicalHost == "::"; }

// Whether resolvers and libcurl read `label`, a host's last label, as a
// number: decimal digits, or "0x" and hex digits ("127.1", "0x7f000001",
// "127.0.0.0x1" are all 127.0.0.1 to them). Such a host is an IPv4 address
// in another spelling, and so another origin for one phone, unless it is
// the one dotted quad that isIPv4 takes.
bool isNumberLabel(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    return std::ranges::all_of(label.substr(2), isHexDigit);
  }
  return std::ranges::all_of(label, isDigit);
}

// Letters, digits and inner hyphens, labels of 1-63, 253 in all, one
// trailing dot allowed, and no last label that reads as a number.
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
  return !isNumberLabel(last);
}

// A name or a dotted quad as one phone: letters in lower case, and a
// name's trailing dot (which only stops the resolver's search list) dropped.
std::string canonicalName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether `t` starts with the scheme prefix `scheme` ("http://"), its
// letters in either case.
bool startsWithScheme(std::string_view t, std::string_view scheme) {
  return t.size() >= scheme.size() && std::ranges::equal(t.substr(0, scheme.size()), scheme, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Decimal 1-65535; leading zeros are only a spelling.
bool isPort(std::string_view port) {
  if (port.empty() || !std::ranges::all_of(port, isDigit)) return false;
  port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
  if (port.empty() || port.size() > 5) return false;
  const int value = std::stoi(std::string(port));
  return value <= 65535;
}

// The address as typed, with control characters written as \u00XX so that a
// NUL or a line break shows in the alert instead of cutting it.
std::string invalidAddress(std::string_view address) {
  return std::string(kInvalidAddressPrefix) + printableText(address);
}

}  // namespace

Result<PhoneTarget> phoneTarget(std::string_view address) {
  std::string_view t = trimSpace(address);
  std::string_view scheme = "http://";
  std::string_view defaultPort = kDefaultPort;
  if (startsWithScheme(t, kHttpsScheme)) {
    scheme = kHttpsScheme;
    defaultPort = kDefaultTlsPort;
  }
  if (startsWithScheme(t, scheme)) t.remove_prefix(scheme.size());
  // A second scheme ("http://https://…") is no spelling of a phone.
  if (startsWithScheme(t, "http://") || startsWithScheme(t, kHttpsScheme)) return fail(invalidAddress(address));
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.empty()) return fail(std::string(kEmptyAddressError));

  auto [host, port, bracketed] = splitAddress(t, defaultPort);
  if (host.empty()) return fail(std::string(kEmptyAddressError));
  if (port.empty()) port = defaultPort;

  bool v6 = host.find(':') != std::string_view::npos;
  std::optional<std::string> canonical;
  if (v6) {
    if (auto parsed = canonicalIPv6(host)) {
      canonical = std::move(parsed->text);
      // An IPv4-mapped address is its IPv4 address: one phone, one origin,
      // and its requests go there.
      if (parsed->mapped) {
        v6 = false;
        host = *canonical;
      }
    }
  } else if (!bracketed && (isIPv4(host) || isDnsName(host))) {
    canonical = canonicalName(host);
  }
  if (!canonical || isUnspecified(*canonical) || !isPort(port)) {
    return fail(invalidAddress(address));
  }
  PhoneTarget target;
  const auto hostPort = [&](std::string_view h) {
    return std::string(scheme) + (v6 ? "[" + std::string(h) + "]" : std::string(h)) + ":";
  };
  target.origin = hostPort(*canonical) + std::to_string(std::stoi(std::string(port)));
  target.base = hostPort(host) + std::string(port);
  return target;
}

Result<std::string> phoneOrigin(std::string_view address) {
  auto target = phoneTarget(address);
  if (!target) return fail(std::move(target.error()));
  return std::move(target->origin);
}

Result<std::string> httpsOrigin(std::string_view address) {
  Result<std::string> origin = phoneOrigin(address);
  if (origin && !isHttps(*origin)) return fail("不是 https:// 地址: " + printableText(address));
  return origin;
}

Result<std::string> endpointURL(std::string_view address, std::string_view path) {
  auto target = phoneTarget(address);
  if (!target) return fail(std::move(target.error()));
  return target->base.append(path);
}

}  // namespace qwibit
