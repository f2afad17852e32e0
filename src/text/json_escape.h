// The HTML-safe JSON string writer shared by request bodies and the page's
// address literal.
#pragma once

#include <string>
#include <string_view>

namespace qwibit {

// Appends `s` as a JSON string literal, quotes included: `"` and `\` get a
// backslash; \b \t \n \f \r; other controls below 0x20 and <, >, & as \u00xx
// (lower-case hex); U+2028/U+2029 as \u2028/\u2029; each byte that is not
// valid UTF-8 as \ufffd; everything else, "/" and non-ASCII included, raw.
// The result is valid UTF-8 and can never end a <script> element.
void appendJsonString(std::string& out, std::string_view s);

std::string jsonQuote(std::string_view s);

}  // namespace qwibit
