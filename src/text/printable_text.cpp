/*
 * Hands all the work to toValidUtf8, asking for escaped controls.
 */
#include "text/printable_text.h"

#include "text/utf8.h"

namespace qwibit {

std::string printableText(std::string_view s) { return toValidUtf8(s, Controls::kEscaped); }

}  // namespace qwibit
