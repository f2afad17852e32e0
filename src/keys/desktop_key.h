// The desktop's signing key: key settings, reveal and validation.
//
// The key settings live in a file "desktop_key.txt" (never in the program):
//   # comment lines allowed
//   revealMask=<21 bytes as lower-case hex>
//   desktopKeyFragments=<hex>,<hex>,<hex>,<hex>
// It is looked up, in this order: the per-user folder that holds
// "last_ip.txt" (appConfigDir()), the running executable's folder, then
// "../share/qwibit/" from the executable's folder. The first file that exists
// is used. Nothing here is cached: every call reads the file again.
// No error text of this module ever holds key material.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qwibit {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kKeySettingsFileName = "desktop_key.txt";
inline constexpr std::size_t kRevealMaskSize = 21;

struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// A P-256 private key with its public point; owned, lives for one request.
using SigningKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct KeySettings {
  Bytes revealMask;              // kRevealMaskSize bytes
  std::vector<Bytes> fragments;  // desktopKeyFragments, in order
};

// The places searched for the key settings file, in lookup order.
std::vector<std::string> keySettingsCandidates();

// Reads and parses the first key settings file found. A missing, unreadable
// or malformed file is an error (in Chinese) that names where the file was
// looked for and says to run qwibit-keygen.
Result<KeySettings> loadKeySettings();

// Parses the text of a key settings file; `origin` names it in errors.
Result<KeySettings> parseKeySettings(std::string_view text, std::string_view origin);

// Un-scrambles the fragments: byte n of the concatenation XOR mask[n % size].
std::string revealEmbeddedString(const std::vector<Bytes>& fragments, const Bytes& mask);

// The key text (base64 of the 32-byte scalar) from the key settings file.
Result<std::string> embeddedPrivateKeyBase64();

// Decodes and validates a key text: base64 -> 32 bytes -> 0 < d < n -> d·G.
Result<SigningKey> privateKeyFromBase64(std::string_view keyText);

// embeddedPrivateKeyBase64() then privateKeyFromBase64().
Result<SigningKey> desktopPrivateKey();

}  // namespace qwibit
