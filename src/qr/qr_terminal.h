// A QR code drawn on a terminal with Unicode half blocks.
#pragma once

#include <string>

#include "qr/qr_code.h"

namespace qwibit {

// `code` with its quiet zone, two module rows per line of text: "▀", "▄", "█"
// or a space for each module column. Every line sets its own colours (black
// on white, SGR 30;47) and resets them before its line feed, so the code
// reads the same on dark and light terminal themes and leaves no colour
// behind. Pure.
std::string qrTerminalText(const QrCode& code);

}  // namespace qwibit
