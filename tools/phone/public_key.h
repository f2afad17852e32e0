// Where the receiver's public key comes from. Loading goes through the keys
// library; checking signatures with the key is this program's own work.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "keys/ec_key.h"

namespace qwibit::phone {

// A PEM SubjectPublicKeyInfo file holding a P-256 key.
Result<PkeyHandle> publicKeyFromPemFile(const std::string& path);

// The public half of the key in the key settings file at `path`.
Result<PkeyHandle> publicKeyFromSettingsFile(const std::string& path);

// The public half of the key in the key settings file that the desktop app
// itself would find.
Result<PkeyHandle> publicKeyFromDesktopSettings();

// What a pairing URI (pairing/pairing_uri.h) makes a phone trust.
struct PairedKey {
  PkeyHandle key;
  std::string keyId;
};

// The key and key id of a pairing URI; the errors of parsePairingUri, then
// those of publicKeyFromPoint (not 65 bytes, not a point on P-256).
Result<PairedKey> keyFromPairingUri(std::string_view uri);

}  // namespace qwibit::phone
