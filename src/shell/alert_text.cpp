#include "shell/alert_text.h"

#include "text/utf8.h"

namespace qwibit {

std::string alertTitle(const char* title) { return title ? toValidUtf8(title) : "提示"; }

std::string alertMessage(const char* message) { return message ? toValidUtf8(message) : ""; }

}  // namespace qwibit
