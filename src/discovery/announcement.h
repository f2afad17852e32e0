// What one phone's announcement says, read as outside data: its name as the
// desktop shows it, and the address it is reached at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qwibit {

// The announced instance name cut to kMaxNameBytes (never inside a valid
// UTF-8 character), then as printableText shows it: control characters as
// \u00xx, bytes that are not UTF-8 as U+FFFD. Pure.
std::string shownName(std::string_view announced);

// The value of the first TXT string whose key is `key` (keys compare
// ASCII-case-insensitively; later ones are ignored, as DNS-SD says); "" for a
// key without "=". Nothing when no string has the key. Pure.
std::optional<std::string_view> txtValue(const std::vector<std::string>& txt, std::string_view key);

struct AnnouncedAddress {
  std::string address;  // "<IP>:<port>" or "https://<IP>:<port>", IPv6 in brackets
  bool ipv6 = false;
};

// The address a user would type for a phone announced at `ip` (numeric) and
// `port` with the TXT strings `txt`: https when "tls" is "1", plain HTTP
// otherwise. Nothing when the phone can't be reached that way: port 0, an
// `ip` that is not a numeric address, or a "v" other than "1" (another
// version of the protocol). Nothing either for an address that can't be a
// phone on the LAN, which a neighbour could use to point text at this
// computer or nowhere: loopback, unspecified (0.0.0.0/8, ::), multicast,
// broadcast, IPv4-mapped IPv6 and link-local (an IPv6 one would need an
// interface, which no typed address has). Pure.
std::optional<AnnouncedAddress> announcedAddress(std::string_view ip, std::uint16_t port,
                                                 const std::vector<std::string>& txt);

// The pin an https announcement gives for its key, "sha256//<pk>", when
// "tls" is "1" and "pk" is standard padded base64 of 32 bytes; "" otherwise.
// Pure.
std::string announcedPin(const std::vector<std::string>& txt);

}  // namespace qwibit
