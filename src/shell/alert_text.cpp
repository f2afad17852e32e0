#include "shell/alert_text.h"

#include "text/utf8.h"

namespace qwibit {
namespace {

std::string validOr(const char* text, const char* fallback) {
  if (!text) return fallback;
  std::string s(text);
  return isValidUtf8(s) ? s : fallback;
}

}  // namespace

std::string alertTitle(const char* title) { return validOr(title, "提示"); }

std::string alertMessage(const char* message) { return validOr(message, ""); }

}  // namespace qwibit
