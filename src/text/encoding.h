// Standard base64 (RFC 4648, "+" "/" and "=" padding), base64url and
// hexadecimal.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace qwibit {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view text);

// Strict padded standard base64: the length is a whole number of 4-character
// groups, "=" only at the very end, no white space, unused bits zero. The
// error is "illegal base64 data at input byte N", N counted from 0, and never
// quotes the input.
Result<Bytes> base64Decode(std::string_view text);

// base64url (RFC 4648 section 5: "-" and "_" for "+" and "/") without
// padding, as URIs carry it.
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

// Strict unpadded base64url: only its alphabet (no "=", no white space), no
// length that leaves a single character over, unused bits zero. The error is
// base64Decode's, its offset counted in `text`.
Result<Bytes> base64UrlDecode(std::string_view text);

// Two lower-case digits per byte, high nibble first.
std::string hexEncode(std::span<const std::uint8_t> bytes);

// Digits of either case, an even number of them; nothing otherwise.
std::optional<Bytes> hexDecode(std::string_view text);

}  // namespace qwibit
