// A QR code as pixels: black modules on white, quiet zone included.
#pragma once

#include <cstdint>
#include <vector>

#include "qr/qr_code.h"

namespace qwibit {

// A grey image, one byte per pixel (0 black, 255 white), row by row from the
// top left.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// `code` with kQrQuietZone light modules around it, each module a square of
// `pixelsPerModule` (at least 1) pixels. Pure.
GrayImage qrImage(const QrCode& code, int pixelsPerModule);

}  // namespace qwibit
