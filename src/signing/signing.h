// The signed envelope of every device request.
//
// Every function here keeps no state and may run on several threads at once;
// the clock and random source are read afresh on each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "keys/ec_key.h"
#include "signing/field_map.h"

namespace qwibit {

// Agreed with the phone's receiving app; the same for every build.
inline constexpr std::string_view signingSchemeTag = "QWIBIT-DESKTOP-SIGN-V1";
inline constexpr std::string_view signingAppID = "com.qwibit.keyboard";

// The key id of a program that is given none.
inline constexpr std::string_view kDefaultKeyId = "desktop-v1";

// A new map: `fields` plus "keyId", "ts", "nonce" and "sig" (replacing any of
// those names that the caller gave), signed with `privateKey`, which must hold
// the private scalar. `fields` is not changed. Fails only with
// OpenSSL's text from the random source, SHA-256 or the signer.
Result<FieldMap> signedBody(const PkeyHandle& privateKey, std::string_view keyId, std::string_view method,
                            std::string_view path, const FieldMap& fields);

// signedBody with the time (Unix seconds) and nonce given instead of taken
// from the clock and the random source.
Result<FieldMap> signedBodyAt(const PkeyHandle& privateKey, std::string_view keyId, std::string_view method,
                              std::string_view path, const FieldMap& fields, std::int64_t ts, std::string_view nonce);

// name=base64(value) for every field but "sig", in byte order, joined by "&".
std::string canonicalBody(const FieldMap& fields);

// SHA-256 of canonicalBody(fields) as 64 lower-case hex digits. Empty only if
// SHA-256 itself is unavailable (signedBody reports that as an error).
std::string payloadHash(const FieldMap& fields);

// The eight lines that are signed, joined by "\n", no line end after the last:
// scheme tag, app id, key id, method, path, ts, nonce, body hash.
std::string signingString(std::string_view keyId, std::string_view method, std::string_view path, std::string_view ts,
                          std::string_view nonce, std::string_view bodyHash);

// Checks a signed map as the phone would: "sig" is the base64 of a DER ECDSA
// signature, by `publicKey`, of the signing string rebuilt from the map's
// "keyId", "ts" and "nonce", `method`, `path` and the map's body hash.
// Freshness of "ts" and "nonce" is the receiver's own business.
Status verifySignedBody(const PkeyHandle& publicKey, std::string_view method, std::string_view path,
                        const FieldMap& body);

// 16 secure random bytes as 32 lower-case hex digits.
Result<std::string> randomNonce();

}  // namespace qwibit
