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
  char32_t rune;     // U+FFFD for an invalid byte
  std::size_t size;  // bytes consumed, 1 to 4; 0 only at the end of input
};

// The length (1 to 4) of the valid UTF-8 sequence at `p`, of which `left`
// bytes (at least 1) may be read, or 0 where the byte at `p` decodes alone as
// U+FFFD. The one rule of validity here: the allowed range of the second byte
// is what excludes overlong forms, surrogates and values above U+10FFFF.
// Inline because the diff and the message reader run it on every byte of
// long texts.
[[gnu::always_inline]] inline std::size_t validUtf8Length(const unsigned char* p, std::size_t left) {
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && p[k] >= lo && p[k] <= hi;
  };
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) return cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2) ? 3 : 0;
  if (c >= 0xF0 && c <= 0xF4) {
    return cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Decodes the code point that starts at byte `pos` of `s`.
DecodedRune decodeRune(std::string_view s, std::size_t pos);

// The code points of `s`, one U+FFFD for each byte that is not valid UTF-8.
std::u32string decodeUtf8(std::string_view s);

// The number of code points in `s`.
std::size_t codePointCount(std::string_view s);

// The first `count` code points of `s` (all of it when it has fewer).
std::string_view firstCodePoints(std::string_view s, std::size_t count);

// Appends the UTF-8 form of `rune` (which must be a Unicode scalar value).
void appendUtf8(std::string& out, char32_t rune);

std::string encodeUtf8(std::u32string_view runes);

bool isValidUtf8(std::string_view s);

// What toValidUtf8 does with the control characters: U+0000 to U+001F and
// U+007F to U+009F (the C1 range, which some terminals obey as ESC
// sequences), every Bidi_Control character (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069: they reorder the text around them), and the
// format characters that show as nothing or break a line (U+00AD, U+200B to
// U+200D, U+2028, U+2029, U+2060 to U+2064, U+FEFF), by which one name
// could pass for another.
enum class Controls {
  kKept,
  kEscaped,  // each written as \u and four lower-case hex digits
};

// `s` with each byte that is not valid UTF-8 replaced by U+FFFD, so that text
// cut inside a character still shows everything that survived; the control
// characters as `controls` says. Everything else, backslashes included,
// stays as it was.
std::string toValidUtf8(std::string_view s, Controls controls = Controls::kKept);

// True for the characters with the Unicode White_Space property.
bool isUnicodeSpace(char32_t rune);

// `s` without the Unicode white space at both ends; characters inside and
// bytes that are not valid UTF-8 stay.
std::string_view trimSpace(std::string_view s);

}  // namespace qwibit
