// Grey images as PNG files (libpng).
#pragma once

#include <string>

#include "common/error.h"
#include "qr/qr_image.h"

namespace qwibit {

// The image as the bytes of an 8-bit greyscale PNG, or libpng's reason for
// refusing it. Safe from any thread.
Result<std::string> pngBytes(const GrayImage& image);

// Writes pngBytes(image) to `path`, whole or not at all (replacing a file
// that is there), mode 0644: the pictures written here hold nothing secret.
// Errors name the path as file_io's do.
Status writePngFile(const std::string& path, const GrayImage& image);

}  // namespace qwibit
