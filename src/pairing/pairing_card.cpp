/*
 * Turns a key into what the pairing screen shows: its public point goes into the URI, the URI into
 * the QR code, and the same point into a base64 field, so scanning and typing carry one key. The
 * file variant only adds reading the settings and building the key first.
 */
#include "pairing/pairing_card.h"

#include <algorithm>

#include "keys/desktop_key.h"
#include "pairing/pairing_uri.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

constexpr int kCodePoints = 300;
// Below this a module is too small to hit reliably with a phone's camera.
constexpr int kMinPointsPerModule = 3;

}  // namespace

Result<PairingCard> pairingCard(const PkeyHandle& key, std::string_view keyId, std::string_view hostName) {
  auto point = publicPointUncompressed(key);
  if (!point) return fail(point.error());
  PairingCard card;
  card.uri = pairingUri(keyId, *point, hostName);
  auto code = encodeQr(card.uri);
  if (!code) return fail(code.error());
  card.code = std::move(*code);
  card.title = kPairingTitle;
  card.instruction = kPairingInstruction;
  card.fields = {{"key id", std::string(keyId)}, {"公钥", base64Encode(*point)}};
  // The division rounds down to a whole number: 41 modules across give 7 points each (287 in all),
  // while 120 would give 2 and are raised to 3 (360 in all).
  card.pointsPerModule = std::max(kMinPointsPerModule, kCodePoints / (card.code.size + 2 * kQrQuietZone));
  return card;
}

Result<PairingCard> pairingCardForFile(const std::string& path, std::string_view keyId, std::string_view hostName) {
  auto settings = readKeySettingsFile(path);
  if (!settings) return fail(settings.error());
  auto key = signingKeyFromSettings(*settings);
  if (!key) return fail(key.error());
  return pairingCard(*key, keyId, hostName);
}

}  // namespace qwibit
