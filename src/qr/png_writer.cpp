/*
 * Encodes a grey image wholly in memory before touching the disk, so an image that libpng refuses
 * leaves any file already at the path as it was.
 */
#include "qr/png_writer.h"

#include <png.h>

#include "common/file_io.h"

namespace qwibit {

Result<std::string> pngBytes(const GrayImage& image) {
  // The signs are tested first because a negative side would become huge in the cast; libpng gets
  // no buffer length, so this match keeps its reads in bounds.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    return fail("图片大小不对");
  }
  // libpng's simplified API reports errors in `message` instead of through
  // longjmp, which must not cross C++ frames.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // Without a buffer this call only reports the size needed; row stride 0 means rows packed
  // without padding.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(std::string("png_image_write_to_memory: ") + png.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(std::string("png_image_write_to_memory: ") + png.message);
  }
  png_image_free(&png);
  out.resize(size);
  return out;
}

Status writePngFile(const std::string& path, const GrayImage& image) {
  auto bytes = pngBytes(image);
  if (!bytes) return fail(bytes.error());
  const auto written = replaceFileAtomically(path, *bytes, {.mode = 0644});
  if (!written) return fail(written.error());
  return {};
}

}  // namespace qwibit
