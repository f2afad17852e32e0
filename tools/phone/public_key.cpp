/*
 * Each loader here chains fallible steps into one public key handle and returns the first step's
 * error that stops it; the two that start from key settings share publicHalf.
 */
#include "public_key.h"

#include "common/file_io.h"
#include "keys/desktop_key.h"
#include "pairing/pairing_uri.h"

namespace qwibit::phone {

namespace {

constexpr std::size_t kMaxPemBytes = 64 * 1024;

// Takes the load's Result unopened, so a failed load passes through here and both callers stay
// one-liners.
Result<PkeyHandle> publicHalf(const Result<KeySettings>& settings) {
  if (!settings) return fail(settings.error());
  const auto key = signingKeyFromSettings(*settings);
  if (!key) return fail(key.error());
  // Through PEM, so the receiver never holds the private scalar.
  const auto pem = publicKeyPem(*key);
  if (!pem) return fail(pem.error());
  return publicKeyFromPem(*pem);
}

}  // namespace

Result<PkeyHandle> publicKeyFromPemFile(const std::string& path) {
  const auto pem = readWholeFile(path, kMaxPemBytes);
  if (!pem) return fail(pem.error());
  auto key = publicKeyFromPem(*pem);
  // publicKeyFromPem sees only the bytes, so the path is put in front of its message here.
  if (!key) return fail(Error(path + ": " + key.error().text, key.error()));
  return key;
}

Result<PkeyHandle> publicKeyFromSettingsFile(const std::string& path) { return publicHalf(readKeySettingsFile(path)); }

Result<PkeyHandle> publicKeyFromDesktopSettings() { return publicHalf(loadKeySettings()); }

Result<PairedKey> keyFromPairingUri(std::string_view uri) {
  // Not const, so that the key id can be moved out below.
  auto invite = parsePairingUri(uri);
  if (!invite) return fail(invite.error());
  auto key = publicKeyFromPoint(invite->point);
  if (!key) return fail(key.error());
  return PairedKey{std::move(*key), std::move(invite->keyId)};
}

}  // namespace qwibit::phone
