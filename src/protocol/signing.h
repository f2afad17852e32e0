// The signed envelope of every device request.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "keys/desktop_key.h"
#include "protocol/field_map.h"

namespace qwibit {

// Agreed with the phone's receiving app; the same for every build.
inline constexpr std::string_view signingSchemeTag = "QWIBIT-DESKTOP-SIGN-V1";
inline constexpr std::string_view signingAppID = "com.qwibit.keyboard";

// A new map: `fields` plus "keyId", "ts", "nonce" and "sig" (replacing any of
// those names that the caller gave). `fields` is not changed.
Result<FieldMap> signedBody(const SigningKey& key, std::string_view method, std::string_view path,
                            const FieldMap& fields);

// name=base64(value) for every field but "sig", in byte order, joined by "&".
std::string canonicalBody(const FieldMap& fields);

// SHA-256 of canonicalBody(fields) as 64 lower-case hex digits.
std::string payloadHash(const FieldMap& fields);

// 16 secure random bytes as 32 lower-case hex digits.
Result<std::string> randomNonce();

// The environment variable, trimmed of Unicode white space, or the fallback
// when that is empty or unset.
std::string envOrDefault(const char* name, std::string_view fallback);

}  // namespace qwibit
