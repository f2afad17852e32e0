// What the desktop shows to pair a phone, in the app's pairing window and on
// a terminal after qwibit-keygen's texts: the pairing URI as a QR code, and
// the key id and public key for typing by hand where no camera helps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "keys/ec_key.h"
#include "qr/qr_code.h"

namespace qwibit {

inline constexpr char kPairingTitle[] = "与手机配对";
inline constexpr char kPairingInstruction[] = "用手机端的 Qwibit 扫描二维码完成配对";

struct PairingField {
  std::string label;
  std::string value;  // shown selectable, for copying
};

struct PairingCard {
  std::string uri;          // the pairing URI that `code` holds
  std::string title;        // kPairingTitle
  std::string instruction;  // kPairingInstruction
  // "key id" with the key id, then "公钥" with the standard base64 of the
  // uncompressed point (what qwibit-keygen prints for the phone).
  std::vector<PairingField> fields;
  QrCode code;
  // On screen each module is a square of this many points (a whole number,
  // so that it stays crisp), which makes the code with its quiet zone about
  // 300 points wide.
  int pointsPerModule = 0;
};

// The card for `key` (private or public) under `keyId`, naming this desktop
// `hostName`. Fails only when the key has no P-256 point or the URI does
// not fit a QR code (a host name of thousands of bytes).
Result<PairingCard> pairingCard(const PkeyHandle& key, std::string_view keyId, std::string_view hostName);

// The card of the key in the key settings file at `path`, with the errors of
// reading and checking that file.
Result<PairingCard> pairingCardForFile(const std::string& path, std::string_view keyId, std::string_view hostName);

}  // namespace qwibit
