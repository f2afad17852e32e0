// The texts that an alert shows for the title and message it is given. Both
// shells show exactly these.
#pragma once

#include <string>

namespace qwibit {

// `title` up to its NUL, each byte that is not valid UTF-8 shown as U+FFFD;
// "提示" when it is null.
std::string alertTitle(const char* title);

// `message` up to its NUL, each byte that is not valid UTF-8 shown as U+FFFD;
// "" when it is null. A reply cut inside a character so never blanks an alert.
std::string alertMessage(const char* message);

// An alert as one line of text for stderr, once there is no window to show
// it over: "<title>: <message>", each shown as printableText shows it (no
// control characters, invalid bytes as U+FFFD); no line end.
std::string alertLine(const char* title, const char* message);

}  // namespace qwibit
