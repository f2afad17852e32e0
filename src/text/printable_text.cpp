#include "text/printable_text.h"

#include <cstdio>

#include "text/utf8.h"

namespace qwibit {

std::string printableText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    if (d.rune == kReplacementChar && d.size == 1) {
      appendUtf8(out, kReplacementChar);
    } else if (d.rune < 0x20 || (d.rune >= 0x7F && d.rune <= 0x9F)) {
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

}  // namespace qwibit
