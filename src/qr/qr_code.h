// A QR code symbol: which modules are dark. Made by libqrencode; nothing here
// encodes QR by hand.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"

namespace qwibit {

// The light margin that readers need around a symbol, in modules.
inline constexpr int kQrQuietZone = 4;

struct QrCode {
  int size = 0;            // modules per side, without the quiet zone
  std::vector<bool> dark;  // size × size, row by row from the top left

  bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// The smallest symbol that holds `text` (8-bit bytes, case kept) at
// error-correction level M. Fails with libqrencode's reason, e.g. for a text
// too long for any symbol. Safe from any thread.
Result<QrCode> encodeQr(std::string_view text);

}  // namespace qwibit
