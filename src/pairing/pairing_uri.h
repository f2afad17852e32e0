// The pairing URI: one text that carries all that a phone needs to trust this
// desktop, shown as a QR code and read by the phone's camera:
//
//   qwibit://pair?v=1&kid=<key id>&key=<public key>&name=<host name>
//
// `key` is the 65-byte uncompressed P-256 point (04 || X || Y) in base64url
// without padding. `kid` and `name` are percent-encoded UTF-8: every byte but
// the unreserved A-Z a-z 0-9 "-" "." "_" "~" as "%" and two upper-case hex
// digits (so a space is "%20", never "+"). The members come in this order.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "text/encoding.h"

namespace qwibit {

inline constexpr std::string_view kPairingUriStart = "qwibit://pair?";
inline constexpr std::string_view kPairingVersion = "1";

// What a pairing URI carries.
struct PairingInvite {
  std::string keyId;
  Bytes point;  // as decoded; publicKeyFromPoint checks that it is a P-256 point
  std::string name;

  bool operator==(const PairingInvite&) const = default;
};

std::string pairingUri(std::string_view keyId, std::span<const std::uint8_t> point, std::string_view name);

// Reads a pairing URI as a phone does. It must start with kPairingUriStart
// and hold the members v, kid, key and name once each, in any order, as
// name=value separated by "&"; members of other names are skipped (for later
// versions to add). v must be "1", kid not empty, kid and name valid UTF-8
// once percent-decoded, and key strict unpadded base64url. Errors start
// with "配对链接无效：" and quote no more than a member's name or v's value.
Result<PairingInvite> parsePairingUri(std::string_view uri);

}  // namespace qwibit
