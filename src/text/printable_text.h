// Text from outside (a phone's reply, a typed address, a file's content)
// made safe to show where control characters would act: a terminal, or one
// line of an alert.
#pragma once

#include <string>
#include <string_view>

namespace qwibit {

// `s` with every control character (U+0000 to U+001F and U+007F to U+009F,
// the C1 range included, which some terminals obey as ESC sequences) and
// every bidirectional formatting character (U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) written as \u and four lower-case hex digits,
// and each byte that is not valid UTF-8 as U+FFFD: toValidUtf8 with
// Controls::kEscaped. The result is valid UTF-8 on one line, starts no
// escape sequence and reorders nothing; everything else, backslashes
// included, stays as it was. Pure.
std::string printableText(std::string_view s);

}  // namespace qwibit
