#include "app/command_line.h"

#include <cstring>
#include <string>

#include "common/version.h"

namespace qwibit {
namespace {

// A quoted argument with its control characters as \xNN.
std::string quoted(const char* arg) {
  std::string out = "'";
  for (const char* p = arg; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += *p;
    }
  }
  return out + "'";
}

}  // namespace

std::optional<StartOptions> readCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  StartOptions options;
  if (argc < 2) return options;
  const char* arg = argv[1];
  if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
    std::fputs(
        "用法: qwibit-keyboard [--pair | --help | --version]\n"
        "打开 Qwibit键盘 窗口：输入手机的 IP 地址和文字，发送到手机上的 Qwibit 接收端。\n"
        "  --pair  在窗口上显示配对二维码，用手机端的 Qwibit 扫描即可配对。\n"
        "签名密钥读自 desktop_key.txt（先找用户配置目录下的 devadedozavure/，\n"
        "再找程序所在目录和 ../share/qwibit/）；都没有时，首次启动会在用户配置目录下\n"
        "生成一个（同 qwibit-keygen），并显示配对二维码。\n"
        "环境变量 QWIBIT_KEY_ID 设置 key id（默认 desktop-v1）。\n",
        out);
    return std::nullopt;
  }
  if (argc == 2 && std::strcmp(arg, "--version") == 0) {
    std::fprintf(out, "qwibit-keyboard %s\n", kVersion);
    return std::nullopt;
  }
  std::string ignored;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pair") == 0) {
      options.pair = true;
    } else {
      ignored += " " + quoted(argv[i]);
    }
  }
  if (!ignored.empty()) std::fputs(("qwibit-keyboard: ignoring" + ignored + "\n").c_str(), err);
  return options;
}

}  // namespace qwibit
