/*
 * Walks UTF-8 text code point by code point to decode, count, cut, clean and trim it. decodeRune
 * is the common step: it turns validUtf8Length's verdict into a value and a size, and the loops
 * advance by that size. Since the size is at least 1 before the end of the text, each loop ends
 * even on broken input. Encoding goes the other way through appendUtf8.
 */
#include "text/utf8.h"

#include <cstdio>

namespace qwibit {

DecodedRune decodeRune(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {kReplacementChar, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  switch (validUtf8Length(p, s.size() - pos)) {
    case 1: return {p[0], 1};
    case 2: return {static_cast<char32_t>(p[0] & 0x1F) << 6 | (p[1] & 0x3F), 2};
    case 3:
      // Each continuation byte adds six bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
      return {static_cast<char32_t>(p[0] & 0x0F) << 12 | static_cast<char32_t>(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
    case 4:
      return {static_cast<char32_t>(p[0] & 0x07) << 18 | static_cast<char32_t>(p[1] & 0x3F) << 12 |
                  static_cast<char32_t>(p[2] & 0x3F) << 6 | (p[3] & 0x3F),
              4};
    // validUtf8Length gave 0, so only this byte is consumed and the next one gets its own chance
    // to start a sequence.
    default: return {kReplacementChar, 1};
  }
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  // Enough for any input, as no code point takes less than one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // ASCII fast path
      out.push_back(static_cast<char32_t>(s[i++]));
      continue;
    }
    const DecodedRune d = decodeRune(s, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

std::size_t codePointCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) i += decodeRune(s, i).size;
  return count;
}

// The result is a view into `s`, cut between code points, and lives no longer than the bytes
// behind `s`.
std::string_view firstCodePoints(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (; i < s.size() && count > 0; --count) i += decodeRune(s, i).size;
  return s.substr(0, i);
}

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // The lead byte's high bits announce the length, the rest carry the value: U+00E9 becomes C3
    // A9.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) appendUtf8(out, r);
  return out;
}

// Empty text counts as valid.
bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = validUtf8Length(p + i, s.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The C0 and C1 controls; the bidirectional controls, which reorder what
// follows them on a terminal (U+202E shows "abc" as "cba"); and the format
// characters that show as nothing, so that "Lei\u200bPhone" would look
// exactly like "LeiPhone".
bool isEscapedControl(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  switch (r) {
    case 0x00AD:  // soft hyphen
    case 0x061C:  // Arabic letter mark
    case 0x2028:  // line and paragraph separators
    case 0x2029:
    case 0xFEFF:  // zero-width no-break space
      return true;
    default:
      return (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x2064) ||
             (r >= 0x2066 && r <= 0x2069);
  }
}

}  // namespace

std::string toValidUtf8(std::string_view s, Controls controls) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    // A genuine U+FFFD has size 3 and falls through to be copied like other text.
    if (d.rune == kReplacementChar && d.size == 1) {
      appendUtf8(out, kReplacementChar);
    } else if (controls == Controls::kEscaped && isEscapedControl(d.rune)) {
      // Room for six characters and the closing null. Four digits always suffice, since the
      // highest code point isEscapedControl accepts is U+FEFF.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(d.rune));
      out += escaped;
    } else {
      out.append(s, i, d.size);
    }
    i += d.size;
  }
  return out;
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const DecodedRune d = decodeRune(s, begin);
    // A broken byte decodes as U+FFFD, which is no space, so trimming stops there and keeps it.
    if (!isUnicodeSpace(d.rune)) break;
    begin += d.size;
  }
  // Forward scan for the end of the last non-space character, so that the
  // end is found on the same character boundaries as the start.
  std::size_t end = begin;
  // `end` moves only past non-space characters, so inner spaces are kept once something follows
  // them: for " a b " it stops at 4. Text of nothing but space leaves `end` at `begin`, giving an
  // empty view.
  for (std::size_t i = begin; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    i += d.size;
    if (!isUnicodeSpace(d.rune)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qwibit
