// P-256 keys as OpenSSL holds them: decoding the desktop's raw private
// scalar, and the public half in the forms the phone's side reads. A key is
// a PkeyHandle (keys/openssl_handle.h): a private scalar with its public
// point, or a public point only (the phone's side); each function says which
// it needs or gives.
// No error text of this module ever holds key material.
// Every function here is safe to call from several threads at once.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "keys/openssl_handle.h"

namespace qwibit {

// The curve's constants, made once and then only read, from any thread.
// Never freed, as requests may still run at exit.
Result<const EC_GROUP*> p256Group();

// Decodes and validates a key text: base64 -> 32 bytes -> 0 < d < n -> d·G.
// Errors: "解析内置私钥失败: <decoder's text>" (the decoder's error attached as
// cause), "内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 <n> 字节",
// "内置私钥不是有效的 P-256 私钥", or OpenSSL's text when it fails.
Result<PkeyHandle> privateKeyFromBase64(std::string_view keyText);

// The public half of any key, private or public, for the phone's side.
// PEM SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----", ending in a line feed).
Result<std::string> publicKeyPem(const PkeyHandle& key);
// The uncompressed point: 65 bytes, 0x04 || X || Y.
Result<Bytes> publicPointUncompressed(const PkeyHandle& key);

// A public-only P-256 key from an uncompressed point (checked to be on the curve),
// or from PEM SubjectPublicKeyInfo (checked to be P-256).
Result<PkeyHandle> publicKeyFromPoint(std::span<const std::uint8_t> point);
Result<PkeyHandle> publicKeyFromPem(std::string_view pem);

}  // namespace qwibit
