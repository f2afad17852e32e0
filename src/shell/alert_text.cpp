#include "shell/alert_text.h"

#include <cstdio>

#include "text/utf8.h"

namespace qwibit {
namespace {

// C0, DEL and C1 controls: a terminal would act on them (ESC and CSI start
// its commands) and a line end would split the line.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void appendEscaped(std::string& out, const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!isControl(d.rune)) {
      out.append(text, i, d.size);
    } else if (d.rune == '\n') {
      out += "\\n";
    } else if (d.rune == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(d.rune));
      out += escaped;
    }
    i += d.size;
  }
}

}  // namespace

std::string alertTitle(const char* title) { return title ? toValidUtf8(title) : "提示"; }

std::string alertMessage(const char* message) { return message ? toValidUtf8(message) : ""; }

std::string alertLine(const char* title, const char* message) {
  std::string line;
  appendEscaped(line, alertTitle(title));
  line += ": ";
  appendEscaped(line, alertMessage(message));
  return line;
}

}  // namespace qwibit
