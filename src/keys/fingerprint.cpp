/*
 * Turns a public key into a 32-byte SHA-256 fingerprint and converts that to and from its text
 * forms. A certificate's key is DER-encoded first and then hashed by the same function as a bare
 * key. The two parsers return nothing when the text doesn't decode to exactly 32 bytes.
 */
#include "keys/fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>

#include "keys/openssl_handle.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

constexpr std::string_view kPinPrefix = "sha256//";

}  // namespace

Fingerprint fingerprintOfPublicKey(std::span<const std::uint8_t> spkiDer) {
  Fingerprint out{};
  SHA256(spkiDer.data(), spkiDer.size(), out.data());
  return out;
}

Result<Fingerprint> fingerprintOfCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  ERR_clear_error();
  // With `der` null, OpenSSL allocates the buffer and leaves it to the caller, so it is freed once
  // hashed.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (length <= 0) return fail(opensslError("i2d_X509_PUBKEY"));
  const Fingerprint fingerprint = fingerprintOfPublicKey({der, static_cast<std::size_t>(length)});
  OPENSSL_free(der);
  return fingerprint;
}

std::string displayFingerprint(const Fingerprint& fingerprint) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // 64 digits and 15 spaces: 32 * 2 + 32 / 2 - 1 = 79.
  text.reserve(fingerprint.size() * 2 + fingerprint.size() / 2 - 1);
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    // Two bytes make a group of four digits, so a space goes before bytes 2, 4, 6 and so on, but
    // not before byte 0.
    if (i > 0 && i % 2 == 0) text += ' ';
    text += kDigits[fingerprint[i] >> 4];
    text += kDigits[fingerprint[i] & 0xf];
  }
  return text;
}

std::optional<Fingerprint> parseFingerprint(std::string_view text) {
  std::string digits;
  digits.reserve(64);
  for (const char c : text) {
    if (c != ' ') digits += c;
  }
  // 64 digits decode to 32 bytes, which is what the copy below needs to fill the array without
  // overrunning it.
  if (digits.size() != 64) return std::nullopt;
  const std::optional<Bytes> bytes = hexDecode(digits);
  if (!bytes) return std::nullopt;
  Fingerprint out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

std::string pinOfFingerprint(const Fingerprint& fingerprint) {
  return std::string(kPinPrefix) + base64Encode(std::span<const std::uint8_t>(fingerprint));
}

std::optional<Fingerprint> fingerprintOfPin(std::string_view pin) {
  if (!pin.starts_with(kPinPrefix)) return std::nullopt;
  const Result<Bytes> bytes = base64Decode(pin.substr(kPinPrefix.size()));
  // The decoded length comes from the text, so it is checked before copying into the fixed array.
  if (!bytes || bytes->size() != Fingerprint{}.size()) return std::nullopt;
  Fingerprint out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

}  // namespace qwibit
