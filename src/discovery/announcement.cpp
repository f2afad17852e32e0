/*
 * Turns the name, IP, port and TXT strings of one announcement into text to show, an address to
 * connect to and a key pin. The functions keep no state between calls, so they can be called in
 * any order. txtValue is the shared lookup: announcedAddress reads "v" and "tls" through it,
 * announcedPin "tls" and "pk". Both test "tls" for exactly "1", so a non-empty pin goes with an
 * https address whenever there is an address.
 */
#include "discovery/announcement.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "discovery/phone_finder.h"
#include "text/printable_text.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Not "this network" (0/8), loopback (127/8), link-local (169.254/16),
// multicast (224/4), reserved or the broadcast address (240/4).
bool lanIPv4(std::uint32_t a) {
  const std::uint32_t first = a >> 24;
  if (first == 0 || first == 127 || first >= 224) return false;
  return (a >> 16) != 0xa9fe;
}

bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string shownName(std::string_view announced) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(announced.data());
  std::size_t end = 0;
  while (end < announced.size()) {
    // An invalid byte stands alone; a valid character is kept whole or not at all.
    const std::size_t length = std::max<std::size_t>(1, validUtf8Length(bytes + end, announced.size() - end));
    // A three-byte character that starts two bytes short of the limit is dropped whole.
    if (end + length > kMaxNameBytes) break;
    end += length;
  }
  return printableText(announced.substr(0, end));
}

std::optional<std::string_view> txtValue(const std::vector<std::string>& txt, std::string_view key) {
  for (const std::string& entry : txt) {
    const std::string_view e(entry);
    const std::size_t eq = e.find('=');
    // Without "=", eq is npos and substr takes the whole entry, so a bare "tls" still matches its
    // key.
    if (!asciiEqualFold(e.substr(0, eq), key)) continue;
    // Cut at the first "=", so "pk=ab=" gives "ab=" with its padding. The view points into txt and
    // must not outlive it.
    return eq == std::string_view::npos ? std::string_view() : e.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<AnnouncedAddress> announcedAddress(std::string_view ip, std::uint16_t port,
                                                 const std::vector<std::string>& txt) {
  if (port == 0) return std::nullopt;
  // A missing "v" is accepted; a bare "v" yields "" and is refused.
  if (const auto version = txtValue(txt, "v"); version && *version != "1") return std::nullopt;
  // inet_pton needs a terminated string, and rejects one with a NUL inside.
  const std::string numeric(ip);
  if (numeric.find('\0') != std::string::npos) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  AnnouncedAddress out;
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) {
    if (!lanIPv4(ntohl(v4.s_addr))) return std::nullopt;
    inet_ntop(AF_INET, &v4, text, sizeof text);
    out.address = text;
  } else if (inet_pton(AF_INET6, numeric.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LINKLOCAL(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) ||
        IN6_IS_ADDR_MULTICAST(&v6) || IN6_IS_ADDR_V4MAPPED(&v6))
      return std::nullopt;
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    // The brackets keep the address's own colons apart from the port's: "[fd00::1]:8080".
    out.address = "[" + std::string(text) + "]";
    out.ipv6 = true;
  } else {
    return std::nullopt;
  }
  out.address += ":" + std::to_string(port);
  if (txtValue(txt, "tls") == "1") out.address.insert(0, "https://");
  return out;
}

std::string announcedPin(const std::vector<std::string>& txt) {
  if (txtValue(txt, "tls") != "1") return "";
  const auto pk = txtValue(txt, "pk");
  // 32 bytes: 43 characters and one "=".
  if (!pk || pk->size() != 44 || (*pk)[43] != '=') return "";
  // The size check above keeps begin() + 43 in range.
  if (!std::all_of(pk->begin(), pk->begin() + 43, base64Char)) return "";
  return "sha256//" + std::string(*pk);
}

}  // namespace qwibit
