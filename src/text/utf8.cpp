#include "text/utf8.h"

namespace qwibit {

DecodedRune decodeRune(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {kReplacementChar, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};

  const std::size_t left = s.size() - pos;
  // Lead byte ranges and the allowed range of the second byte, which is what
  // excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t rune;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2; rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3; rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4; rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }
  if (left < need) return {kReplacementChar, 1};
  const unsigned char b1 = byte(1);
  if (b1 < lo || b1 > hi) return {kReplacementChar, 1};
  rune = (rune << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < need; ++i) {
    const unsigned char b = byte(i);
    if (b < 0x80 || b > 0xBF) return {kReplacementChar, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, need};
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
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

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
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

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    if (d.rune == kReplacementChar && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    if (d.rune == kReplacementChar && d.size == 1) {
      appendUtf8(out, kReplacementChar);
    } else {
      out.append(s, i, d.size);
    }
    i += d.size;
  }
  return out;
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const DecodedRune d = decodeRune(s, begin);
    if (!isUnicodeSpace(d.rune)) break;
    begin += d.size;
  }
  // Forward scan for the end of the last non-space character, so that the
  // end is found on the same character boundaries as the start.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    i += d.size;
    if (!isUnicodeSpace(d.rune)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qwibit
