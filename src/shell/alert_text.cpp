/*
 * Turns nullable C strings into displayable text; the one-line form goes through the other two
 * first, so null never reaches printableText.
 */
#include "shell/alert_text.h"

#include "text/printable_text.h"
#include "text/utf8.h"

namespace qwibit {

std::string alertTitle(const char* title) { return title ? toValidUtf8(title) : "提示"; }

std::string alertMessage(const char* message) { return message ? toValidUtf8(message) : ""; }

std::string alertLine(const char* title, const char* message) {
  return printableText(alertTitle(title)) + ": " + printableText(alertMessage(message));
}

}  // namespace qwibit
