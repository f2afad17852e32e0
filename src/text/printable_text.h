// Text from outside (a phone's reply, a typed address, a file's content)
// made safe to show where control characters would act: a terminal, or one
// line of an alert.
#pragma once

#include <string>
#include <string_view>

namespace qwibit {

// `s` with every control character (U+0000 to U+001F and U+007F to U+009F,
// the C1 range included, which some terminals obey as ESC sequences), every
// bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) and every invisible format character (U+00AD, U+200B to U+200D,
// U+2028, U+2029, U+2060 to U+2064, U+FEFF) written as \u and four
// lower-case hex digits, and each byte that is not valid UTF-8 as U+FFFD:
// toValidUtf8 with Controls::kEscaped. The result is valid UTF-8 on one
// line, starts no escape sequence, reorders nothing and hides no character
// between two others; everything else, backslashes included, stays as it
// was. Pure.
std::string printableText(std::string_view s);

}  // namespace qwibit
