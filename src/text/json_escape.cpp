/*
 * Writes text as a JSON string literal in one pass. ASCII bytes are handled singly, while anything
 * from 0x80 up goes through decodeRune, so that valid sequences are copied whole and broken bytes
 * are replaced one at a time.
 */
#include "text/json_escape.h"

#include "text/utf8.h"

namespace qwibit {

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const DecodedRune d = decodeRune(s, i);
      // The size tells a broken byte (1) from a genuine U+FFFD in the text, which takes three
      // bytes and is copied raw.
      if (d.rune == kReplacementChar && d.size == 1) {
        out += "\\ufffd";
      } else if (d.rune == 0x2028 || d.rune == 0x2029) {
        out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string jsonQuote(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

}  // namespace qwibit
