// Where the receiver's public key comes from. Loading goes through the keys
// library; checking signatures with the key is this program's own work.
#pragma once

#include <string>

#include "common/error.h"
#include "keys/desktop_key.h"

namespace qwibit::phone {

// A PEM SubjectPublicKeyInfo file holding a P-256 key.
Result<PublicKey> publicKeyFromPemFile(const std::string& path);

// The public half of the key in the key settings file at `path`.
Result<PublicKey> publicKeyFromSettingsFile(const std::string& path);

// The public half of the key in the key settings file that the desktop app
// itself would find.
Result<PublicKey> publicKeyFromDesktopSettings();

}  // namespace qwibit::phone
