// The desktop's signing key: key settings, reveal and validation.
//
// The key settings live in a file "desktop_key.txt" (never in the program):
//   # comment lines allowed
//   revealMask=<21 bytes as lower-case hex>
//   desktopKeyFragments=<hex>,<hex>,<hex>,<hex>
// It is looked up, in this order: the per-user folder that holds
// "last_ip.txt" (appConfigDir()), the running executable's folder, then
// "../share/qwibit/" from the executable's folder. The first file that exists
// is used. Its parsed content (the scrambled settings, never the key) is kept
// while a stat of each place shows the same file unchanged (KeySettingsCache);
// the key itself is revealed, decoded, checked and built anew on every call.
// No error text of this module ever holds key material.
// Every function here is safe to call from several threads at once.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/handle.h"

namespace qwibit {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kKeySettingsFileName = "desktop_key.txt";
inline constexpr std::size_t kRevealMaskSize = 21;

// A P-256 private key with its public point; owned, lives for one request.
using SigningKey = Handle<EVP_PKEY, EVP_PKEY_free>;
// The same handle holding a P-256 public point only (the phone's side).
using PublicKey = Handle<EVP_PKEY, EVP_PKEY_free>;

struct KeySettings {
  Bytes revealMask;              // kRevealMaskSize bytes
  std::vector<Bytes> fragments;  // desktopKeyFragments, in order

  bool operator==(const KeySettings&) const = default;
};

// The places searched for the key settings file, in lookup order. A place
// that can't be worked out (no $HOME, say) is left out.
std::vector<std::string> keySettingsCandidates();

// The first of `candidates` that exists, or the error "未找到密钥设置文件
// desktop_key.txt（已查找：…）；请运行 qwibit-keygen …" naming all of them.
Result<std::string> findKeySettingsFile(const std::vector<std::string>& candidates);

// Reads and parses one key settings file; errors name the file and say to
// run qwibit-keygen.
Result<KeySettings> readKeySettingsFile(const std::string& path);

// The settings of the first key settings file found, read again whenever that
// file changes. A missing, unreadable or malformed file is an error (in
// Chinese) that names where the file was looked for and says to run
// qwibit-keygen.
Result<KeySettings> loadKeySettings();

// Parses the text of a key settings file; `origin` names it in errors.
// Hex digits may be of either case; fragments may be of any number and length.
Result<KeySettings> parseKeySettings(std::string_view text, std::string_view origin);

// The text of a key settings file that parseKeySettings reads back.
std::string formatKeySettings(const KeySettings& settings);

// Un-scrambles the fragments: byte n of the concatenation XOR mask[n % size].
// The counter runs on across fragments. An empty mask leaves bytes as they are.
std::string revealEmbeddedString(const std::vector<Bytes>& fragments, const Bytes& mask);

// The key text (base64 of the 32-byte scalar) from the key settings file.
Result<std::string> embeddedPrivateKeyBase64();

// Decodes and validates a key text: base64 -> 32 bytes -> 0 < d < n -> d·G.
// Errors: "解析内置私钥失败: <decoder's text>" (the decoder's error attached as
// cause), "内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 <n> 字节",
// "内置私钥不是有效的 P-256 私钥", or OpenSSL's text when it fails.
Result<SigningKey> privateKeyFromBase64(std::string_view keyText);

// The key that the given settings hold: reveal, then privateKeyFromBase64.
Result<SigningKey> signingKeyFromSettings(const KeySettings& settings);

// embeddedPrivateKeyBase64() then privateKeyFromBase64().
Result<SigningKey> desktopPrivateKey();

// The public half of a key (private or public), for the phone's side.
// PEM SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----", ending in a line feed).
Result<std::string> publicKeyPem(const SigningKey& key);
// The uncompressed point: 65 bytes, 0x04 || X || Y.
Result<Bytes> publicPointUncompressed(const SigningKey& key);

// A P-256 public key from an uncompressed point (checked to be on the curve),
// or from PEM SubjectPublicKeyInfo (checked to be P-256).
Result<PublicKey> publicKeyFromPoint(std::span<const std::uint8_t> point);
Result<PublicKey> publicKeyFromPem(std::string_view pem);

}  // namespace qwibit
