/*
 * Paints a symbol on an all-white canvas by filling only the dark modules, so the quiet zone needs
 * no drawing of its own.
 */
#include "qr/qr_image.h"

#include <algorithm>

namespace qwibit {

GrayImage qrImage(const QrCode& code, int pixelsPerModule) {
  const int scale = std::max(pixelsPerModule, 1);
  const int modules = code.size + 2 * kQrQuietZone;
  GrayImage image;
  image.width = image.height = modules * scale;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 255);
  for (int y = 0; y < code.size; ++y) {
    for (int x = 0; x < code.size; ++x) {
      if (!code.isDark(x, y)) continue;
      // At scale 3, module (0, 0) starts at pixel 12 both ways and covers 12 to 14.
      const int left = (x + kQrQuietZone) * scale;
      const int top = (y + kQrQuietZone) * scale;
      for (int row = top; row < top + scale; ++row) {
        auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * image.width + left;
        std::fill(first, first + scale, std::uint8_t{0});
      }
    }
  }
  return image;
}

}  // namespace qwibit
