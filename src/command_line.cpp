/*
 * Answers a lone help or version argument on stdout and ends the process with status 0; any other
 * argument ends it with status 2.
 */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qwibit {

void handleCommandLine(int argc, char** argv) {
  if (argc < 2) return;
  const char* arg = argv[1];
  if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
    std::printf(
        "用法: qwibit-keyboard [--help | --version]\n"
        "打开 Qwibit键盘 窗口：输入手机的 IP 地址和文字，发送到手机上的 Qwibit 接收端。\n"
        "签名密钥读自 desktop_key.txt（先找用户配置目录下的 devadedozavure/，\n"
        "再找程序所在目录和 ../share/qwibit/）；没有时请先运行 qwibit-keygen。\n"
        "环境变量 QWIBIT_KEY_ID 设置 key id（默认 desktop-v1）。\n");
    std::exit(0);
  }
  if (argc == 2 && std::strcmp(arg, "--version") == 0) {
    std::printf("qwibit-keyboard %s\n", QWIBIT_VERSION);
    std::exit(0);
  }
  // Also reached when a known option has company: "--help x" makes argc 3, so both tests fail and
  // the line names --help.
  std::fprintf(stderr, "qwibit-keyboard: unknown option '%s' (try --help)\n", arg);
  std::exit(2);
}

}  // namespace qwibit
