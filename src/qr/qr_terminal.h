// A QR code drawn on a terminal with Unicode half blocks.
#pragma once

#include <string>

#include "qr/qr_code.h"

namespace qwibit {

// `code` with its quiet zone, two module rows per line of text: "▀", "▄", "█"
// or a space for each module column. The light modules are the glyphs, in
// white on a black background that each line sets (SGR 37;40) and resets
// before its line feed: where a font's block glyphs don't fill the cell,
// the seams are then dark lines inside light areas, which readers shrug
// off, rather than light lines cutting through the dark modules, which
// they don't. Explicit colours read the same on dark and light themes and
// leave no colour behind. Pure.
std::string qrTerminalText(const QrCode& code);

}  // namespace qwibit
