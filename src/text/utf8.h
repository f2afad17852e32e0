// UTF-8 decoding and Unicode white-space trimming.
//
// Invalid input is never rejected: wherever the bytes do not form a valid
// UTF-8 sequence (overlong forms, surrogates and values above U+10FFFF
// included), that one byte decodes as U+FFFD and decoding goes on with the
// next byte. Every function here is pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qwibit {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;      // U+FFFD for an invalid byte
  std::size_t size;   // bytes consumed, 1 to 4; 0 only at the end of input
};

// Decodes the code point that starts at byte `pos` of `s`.
DecodedRune decodeRune(std::string_view s, std::size_t pos);

// The code points of `s`, one U+FFFD for each byte that is not valid UTF-8.
std::u32string decodeUtf8(std::string_view s);

// Appends the UTF-8 form of `rune` (which must be a Unicode scalar value).
void appendUtf8(std::string& out, char32_t rune);

std::string encodeUtf8(std::u32string_view runes);

bool isValidUtf8(std::string_view s);

// `s` with each byte that is not valid UTF-8 replaced by U+FFFD, so that text
// cut inside a character still shows everything that survived.
std::string toValidUtf8(std::string_view s);

// True for the characters with the Unicode White_Space property.
bool isUnicodeSpace(char32_t rune);

// `s` without the Unicode white space at both ends; characters inside and
// bytes that are not valid UTF-8 stay.
std::string_view trimSpace(std::string_view s);

}  // namespace qwibit
