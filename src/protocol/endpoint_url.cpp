#include <optional>
#include <string>
#include <string_view>

#include "protocol/post_signed.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

constexpr std::string_view kEmptyAddress = "IP地址不能为空";
constexpr std::string_view kDefaultPort = "5050";

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// The strict split: "host:port" or "[host]:port", with no stray brackets and
// no colon in an unbracketed host.
std::optional<HostPort> splitHostPort(std::string_view t) {
  // The last colon, since a bracketed IPv6 host has colons of its own. Finding one also proves
  // that `t` isn't empty, which front() below needs.
  const std::size_t colon = t.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort hp;
  std::size_t openFrom = 0;   // a '[' at or after this is stray
  std::size_t closeFrom = 0;  // likewise a ']'
  if (t.front() == '[') {
    const std::size_t close = t.find(']');
    // The port's colon must follow the bracket directly: in "[::1]:8080" they are at 4 and 5.
    // "[::1]" fails here, as its last colon is inside the brackets, and splitAddress then gives it
    // the default port.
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

std::string_view trimBrackets(std::string_view s) {
  const std::size_t first = s.find_first_not_of("[]");
  // Nothing but brackets gives an empty host, which endpointURL refuses.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of("[]") - first + 1);
}

HostPort splitAddress(std::string_view t) {
  if (auto hp = splitHostPort(t)) return {trimBrackets(hp->host), hp->port};
  // With a single colon, only misplaced brackets can have failed the strict split; the text is cut
  // at the colon as it stands.
  if (const std::size_t colon = t.find(':');
      colon != std::string_view::npos && t.find(':', colon + 1) == std::string_view::npos) {
    return {t.substr(0, colon), t.substr(colon + 1)};
  }
  // No colon, or a bare IPv6 address whose last group must not pass for a port.
  return {trimBrackets(t), kDefaultPort};
}

}  // namespace

Result<std::string> endpointURL(std::string_view address, std::string_view path) {
  std::string_view t = trimSpace(address);
  if (t.starts_with("http://")) t.remove_prefix(7);
  if (t.starts_with("https://")) t.remove_prefix(8);
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.empty()) return fail(std::string(kEmptyAddress));

  auto [host, port] = splitAddress(t);
  if (host.empty()) return fail(std::string(kEmptyAddress));
  if (port.empty()) port = kDefaultPort;

  std::string url = "http://";
  if (host.find(':') != std::string_view::npos) {
    url.append("[").append(host).append("]");
  } else {
    url.append(host);
  }
  url.append(":").append(port).append(path);
  return url;
}

}  // namespace qwibit
