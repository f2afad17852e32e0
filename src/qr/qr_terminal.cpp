#include "qr/qr_terminal.h"

namespace qwibit {
namespace {

constexpr char kWhiteOnBlack[] = "\x1b[37;40m";
constexpr char kReset[] = "\x1b[0m";

}  // namespace

std::string qrTerminalText(const QrCode& code) {
  const int modules = code.size + 2 * kQrQuietZone;
  // In the quiet zone, and below the last row when the count is odd, light.
  const auto light = [&](int x, int y) {
    x -= kQrQuietZone;
    y -= kQrQuietZone;
    return x < 0 || y < 0 || x >= code.size || y >= code.size || !code.isDark(x, y);
  };
  std::string out;
  for (int y = 0; y < modules; y += 2) {
    out += kWhiteOnBlack;
    for (int x = 0; x < modules; ++x) {
      const bool top = light(x, y);
      const bool bottom = light(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += kReset;
    out += '\n';
  }
  return out;
}

}  // namespace qwibit
