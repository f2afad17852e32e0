#include "app/command_line.h"

#include <cstring>
#include <string>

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

bool answerCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc < 2) return false;
  const char* arg = argv[1];
  if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
    std::fputs(
        "用法: qwibit-keyboard [--help | --version]\n"
        "打开 Qwibit键盘 窗口：输入手机的 IP 地址和文字，发送到手机上的 Qwibit 接收端。\n"
        "签名密钥读自 desktop_key.txt（先找用户配置目录下的 devadedozavure/，\n"
        "再找程序所在目录和 ../share/qwibit/）；没有时请先运行 qwibit-keygen。\n"
        "环境变量 QWIBIT_KEY_ID 设置 key id（默认 desktop-v1）。\n",
        out);
    return true;
  }
  if (argc == 2 && std::strcmp(arg, "--version") == 0) {
    std::fprintf(out, "qwibit-keyboard %s\n", QWIBIT_VERSION);
    return true;
  }
  std::string line = "qwibit-keyboard: ignoring";
  for (int i = 1; i < argc; ++i) line += " " + quoted(argv[i]);
  line += "\n";
  std::fputs(line.c_str(), err);
  return false;
}

}  // namespace qwibit
