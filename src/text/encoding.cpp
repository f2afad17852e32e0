/*
 * Converts bytes to and from base64, base64url and hexadecimal text. Both base64 alphabets share
 * one encoder and one decoder: the URL forms only swap two characters and take off or put back the
 * padding around them. The decoding table is derived from the encoding alphabet at compile time,
 * so the two directions can't drift apart. A decoder gives back either the whole result or a
 * failure, no partial bytes.
 */
#include "text/encoding.h"

#include <array>

#include "text/hex_digit.h"

namespace qwibit {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Outside the real values, 0 to 63. "=" maps to it as well, which is what brings base64Decode to
// its padding checks.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecode = makeDecodeTable();

std::unexpected<Error> illegalAt(std::size_t pos) {
  return fail("illegal base64 data at input byte " + std::to_string(pos));
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for every three bytes begun: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover byte or two sit at the top of the 24 bits with zeros after them, so the unused
    // bits pass base64Decode's check. The single byte 0x4D becomes "TQ==".
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Encode(std::string_view text) {
  return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<Bytes> base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t start = 0; start < text.size(); start += 4) {
    // Zeroed because a padded group leaves its last places unset, yet all four go into v.
    std::array<std::uint8_t, 4> q{};
    std::size_t n = 0;  // data characters in this group
    for (; n < 4; ++n) {
      const std::size_t pos = start + n;
      // "TWFuTQ" is reported at byte 4, where the unfinished group starts, not at its end.
      if (pos == text.size()) return illegalAt(start);  // a short last group
      const std::uint8_t v = kDecode[static_cast<unsigned char>(text[pos])];
      if (v != kInvalid) {
        q[n] = v;
        continue;
      }
      // One character carries 6 bits, less than a byte, so padding can't come before the third
      // place.
      if (text[pos] != '=' || n < 2) return illegalAt(pos);
      if (n == 2) {
        if (pos + 1 == text.size()) return illegalAt(text.size());
        if (text[pos + 1] != '=') return illegalAt(pos);
      }
      if (start + 4 < text.size()) return illegalAt(start + 4);  // data after the padding
      break;
    }
    const std::uint32_t v = q[0] << 18 | q[1] << 12 | q[2] << 6 | q[3];
    // A canonical encoding leaves the bits beyond the last byte zero.
    if ((n == 3 && (v & 0xFF)) || (n == 2 && (v & 0xFFFF))) return illegalAt(start + n);
    // n characters yield n - 1 bytes, taken from the top of v.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (n >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (n == 4) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
  std::string out = base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<Bytes> base64UrlDecode(std::string_view text) {
  // Mapped one for one onto the standard alphabet, so that the standard
  // decoder's offsets stay right; the padding it needs goes after the end.
  std::string standard(text);
  for (std::size_t i = 0; i < standard.size(); ++i) {
    char& c = standard[i];
    // Refused before the mapping, or "+" would pass for "-".
    if (c == '+' || c == '/' || c == '=') return illegalAt(i);
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // Caught here because the padding would otherwise draw the error, at an offset past the end of
  // `text`.
  if (standard.size() % 4 == 1) return illegalAt(standard.size() - 1);
  // The outer % 4 adds nothing to whole groups: 6 characters get two "=", 8 get none.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64Decode(standard);
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace qwibit
