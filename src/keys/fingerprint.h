// A phone's identity over TLS: the SHA-256 of its certificate's public key
// (the DER SubjectPublicKeyInfo), shown to people as 64 upper-case hex digits
// in 16 groups of 4, and given to libcurl as the pin "sha256//<base64>".
// Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "common/error.h"

namespace qwibit {

using Fingerprint = std::array<std::uint8_t, 32>;

// SHA-256 of a DER SubjectPublicKeyInfo.
Fingerprint fingerprintOfPublicKey(std::span<const std::uint8_t> spkiDer);

// The fingerprint of the public key in `certificate`.
Result<Fingerprint> fingerprintOfCertificate(X509* certificate);

// "AB01 CD23 … " : 16 groups of 4 upper-case hex digits, one space between.
std::string displayFingerprint(const Fingerprint& fingerprint);

// The 64 hex digits, of either case, with or without spaces anywhere;
// nothing for any other text.
std::optional<Fingerprint> parseFingerprint(std::string_view text);

// "sha256//" + standard padded base64, as CURLOPT_PINNEDPUBLICKEY takes it.
std::string pinOfFingerprint(const Fingerprint& fingerprint);

// The fingerprint of a pin written by pinOfFingerprint; nothing for any other
// text.
std::optional<Fingerprint> fingerprintOfPin(std::string_view pin);

}  // namespace qwibit
