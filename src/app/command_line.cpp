/*
 * Turns the program's arguments into start options, or prints the help or version text and returns
 * nullopt.
 */
#include "app/command_line.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/option_reader.h"
#include "common/version.h"
#include "text/printable_text.h"

namespace qwibit {
namespace {

// The values are compared with the option that readArguments reports for kRules, so both lists
// must keep the same order.
enum Rule : std::size_t { kHelp, kVersionOption, kPair };
constexpr OptionRule kRules[] = {
    {.name = "help", .shortName = 'h'},
    {.name = "version"},
    {.name = "pair"},
};

}  // namespace

std::optional<StartOptions> readCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // Leaves out the program name; argc must be at least 1.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::vector<Argument> read = readArguments(args, kRules);
  const auto is = [](const Argument& a, Rule rule) { return a.kind == Argument::Kind::kOption && a.option == rule; };
  // Help and version count only when alone: "--help --pair" sets pair and lists --help as ignored.
  if (read.size() == 1 && is(read[0], kHelp)) {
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
  if (read.size() == 1 && is(read[0], kVersionOption)) {
    std::fprintf(out, "qwibit-keyboard %s\n", kVersion);
    return std::nullopt;
  }
  StartOptions options;
  std::string ignored;
  for (const Argument& a : read) {
    if (is(a, kPair)) {
      options.pair = true;
    } else {
      ignored += " '" + printableText(a.text) + "'";
    }
  }
  // Unknown arguments do not stop the start. A null err mutes this notice, whereas `out` is used
  // unchecked above.
  if (!ignored.empty() && err) std::fputs(("qwibit-keyboard: ignoring" + ignored + "\n").c_str(), err);
  return options;
}

}  // namespace qwibit
