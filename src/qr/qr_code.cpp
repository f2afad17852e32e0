#include "qr/qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/handle.h"

namespace qwibit {

Result<QrCode> encodeQr(std::string_view text) {
  // libqrencode reads a C string: a NUL inside would cut the text short.
  if (text.find('\0') != std::string_view::npos) return fail("二维码内容不能含有 NUL 字符");
  const std::string copy(text);
  errno = 0;
  // Version 0 picks the smallest symbol; the hint lets libqrencode put runs
  // of digits or capitals in denser modes, case-sensitively.
  Handle<QRcode, QRcode_free> symbol(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!symbol) {
    const int err = errno;
    if (err == ERANGE) return fail("二维码内容太长（" + std::to_string(text.size()) + " 字节）");
    return fail(std::string("QRcode_encodeString: ") + (err ? std::strerror(err) : "failed"));
  }
  QrCode code;
  code.size = symbol.get()->width;
  code.dark.resize(static_cast<std::size_t>(code.size) * code.size);
  // Bit 0 of each byte is the module's colour; the others are libqrencode's
  // notes on what the module is part of.
  for (std::size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = symbol.get()->data[i] & 1;
  return code;
}

}  // namespace qwibit
