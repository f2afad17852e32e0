// The desktop's signing key: revealed from the key settings file
// (keys/key_settings.h), then decoded and checked (keys/ec_key.h).
//
// Each call reads the file again, and reveals, decodes, checks and builds the
// key anew; a program that signs often keeps it in a SigningKeyCache.
// No error text of this module ever holds key material.
// Every function here is safe to call from several threads at once.
#pragma once

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "keys/ec_key.h"
#include "keys/key_settings.h"

namespace qwibit {

// Un-scrambles the fragments: byte n of the concatenation XOR mask[n % size].
// The counter runs on across fragments. An empty mask leaves bytes as they are.
std::string revealEmbeddedString(const std::vector<Bytes>& fragments, const Bytes& mask);

// The key text (base64 of the 32-byte scalar) from the key settings file that
// loadKeySettings() reads.
Result<std::string> embeddedPrivateKeyBase64();

// The key that the given settings hold: reveal, then privateKeyFromBase64.
Result<PkeyHandle> signingKeyFromSettings(const KeySettings& settings);

// embeddedPrivateKeyBase64() then privateKeyFromBase64().
Result<PkeyHandle> desktopPrivateKey();

}  // namespace qwibit
