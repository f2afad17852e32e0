// qwibit-keygen: makes the desktop's signing key settings file and prints
// what the phone needs to check signatures. It never prints the private key.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/option_reader.h"
#include "common/version.h"
#include "config/user_config_dir.h"
#include "device/link_settings.h"
#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "pairing/host_name.h"
#include "pairing/pairing_card.h"
#include "qr/png_writer.h"
#include "qr/qr_image.h"
#include "qr/qr_terminal.h"
#include "text/encoding.h"
#include "text/printable_text.h"

namespace {

using namespace qwibit;

constexpr std::string_view kUsage =
    "用法:\n"
    "  qwibit-keygen [--out PATH] [--force] [--qr-png FILE]\n"
    "      生成新的签名密钥，写入密钥设置文件（默认: 用户配置目录下的\n"
    "      devadedozavure/desktop_key.txt），并打印手机端需要录入的 key id 和公钥。\n"
    "      已有文件时拒绝覆盖，除非加 --force。\n"
    "  qwibit-keygen --print-public [PATH] [--qr-png FILE]\n"
    "      打印已有密钥设置文件的 key id 和公钥（默认: 应用查找到的那个文件）。\n"
    "  qwibit-keygen --pair-uri [PATH]\n"
    "      只打印配对链接 qwibit://pair?…（PATH 同 --print-public），供脚本使用。\n"
    "  qwibit-keygen --help | --version\n"
    "\n"
    "输出到终端时，key id 和公钥之后还会打印配对二维码，用手机端的 Qwibit 扫描即可配对。\n"
    "--qr-png FILE 把配对二维码另存为 PNG 图片。\n"
    "key id 取自环境变量 QWIBIT_KEY_ID（默认 desktop-v1）。\n";

// Pixels per module in --qr-png's picture: sharp on paper and on screens.
constexpr int kPngPixelsPerModule = 8;

// What parseArgs accepted. Conflicting options are already refused, so the functions below needn't
// ask which option set path.
struct Options {
  bool help = false;
  bool version = false;
  bool printPublic = false;
  bool pairUri = false;
  bool force = false;
  std::optional<std::string> path;   // --out PATH, or --print-public's or --pair-uri's PATH
  std::optional<std::string> qrPng;  // --qr-png FILE
};

// The values are positions in kRules, so both lists must keep the same order: kOut is 3, and
// kRules[3] is "out". A new option goes into both at the same place.
enum Rule : std::size_t { kHelp, kVersionOption, kForce, kOut, kQrPng, kPrintPublic, kPairUri };
constexpr OptionRule kRules[] = {
    {.name = "help", .shortName = 'h'},
    {.name = "version"},
    {.name = "force"},
    {.name = "out", .takesValue = true},
    {.name = "qr-png", .takesValue = true},
    {.name = "print-public"},
    {.name = "pair-uri"},
};

// Reads the arguments in one pass, then refuses combinations that make no sense. Given twice,
// --out or --qr-png keeps the last value.
Result<Options> parseArgs(const std::vector<std::string_view>& args) {
  Options o;
  bool sawOut = false;
  bool pathMayFollow = false;  // right after --print-public or --pair-uri
  for (const Argument& a : readArguments(args, kRules)) {
    // Reads and clears the flag in one step, so a path is accepted only as the very next argument.
    // "--print-public a.txt" takes the path; "--print-public --qr-png q.png a.txt" fails at a.txt.
    const bool pathMayBeHere = std::exchange(pathMayFollow, false);
    // A word that starts with "-" is never taken as a path; it ends in the general error below.
    if (a.kind == Argument::Kind::kWord && !a.text.starts_with("-")) {
      if (!pathMayBeHere) return fail("多余的参数: " + a.text + "（用 --help 查看用法）");
      o.path = a.text;
      continue;
    }
    // An empty value, as in "--out=", counts as missing. Options that take no value can also enter
    // here, but match neither test and go on to the switch.
    if (a.kind == Argument::Kind::kMissingValue || (a.kind == Argument::Kind::kOption && a.value.empty())) {
      if (a.option == kOut) return fail("--out 需要一个路径");
      if (a.option == kQrPng) return fail("--qr-png 需要一个文件路径");
    }
    if (a.kind != Argument::Kind::kOption) return fail(argumentProblem(a) + "（用 --help 查看用法）");
    switch (a.option) {
      case kHelp: o.help = true; break;
      case kVersionOption: o.version = true; break;
      case kForce: o.force = true; break;
      case kOut:
        o.path = a.value;
        sawOut = true;
        break;
      case kQrPng: o.qrPng = a.value; break;
      case kPrintPublic:
      case kPairUri:
        (a.option == kPrintPublic ? o.printPublic : o.pairUri) = true;
        pathMayFollow = true;
        break;
    }
  }
  // Checked after the loop, so the order of the options doesn't matter. sawOut is needed because
  // path alone can't tell --out from the PATH of --print-public.
  if (o.printPublic && (sawOut || o.force)) return fail("--print-public 不能与 --out 或 --force 一起使用");
  if (o.pairUri && (sawOut || o.force || o.printPublic || o.qrPng)) {
    return fail("--pair-uri 不能与 --out、--force、--print-public 或 --qr-png 一起使用");
  }
  return o;
}

// Paths, the key id and file contents come from outside: printed with
// controls escaped.
int report(const Error& e) {
  std::fprintf(stderr, "qwibit-keygen: %s\n", printableText(e.text).c_str());
  return 1;
}

// What the phone must hold to check this desktop's signatures. On a
// terminal the pairing QR code follows, for the phone's camera; elsewhere
// (a pipe, a file) the texts stay as scripts know them.
Status printPublic(const std::string& settingsPath, const PkeyHandle& key, const Options& o) {
  // Both forms of the key are made before the first line is printed, so a failure in either leaves
  // no partial output. The key id comes from keyIdSetting(), not from the settings file passed in.
  auto pem = publicKeyPem(key);
  if (!pem) return fail(pem.error());
  auto point = publicPointUncompressed(key);
  if (!point) return fail(point.error());
  std::printf(
      "密钥设置文件: %s\n"
      "请在手机端录入以下内容：\n"
      "key id: %s\n"
      "公钥（PEM）:\n%s"
      "公钥（未压缩点 04||X||Y，base64）: %s\n",
      printableText(settingsPath).c_str(), printableText(keyIdSetting()).c_str(), pem->c_str(),
      base64Encode(*point).c_str());
  // The card is built only if something will show it. With --qr-png and output to a pipe, the
  // picture is written but no code is drawn in the text.
  if (!isatty(STDOUT_FILENO) && !o.qrPng) return {};
  auto card = pairingCard(key, keyIdSetting(), hostName());
  if (!card) return fail(card.error());
  if (isatty(STDOUT_FILENO)) std::printf("\n%s\n%s", card->instruction.c_str(), qrTerminalText(card->code).c_str());
  if (o.qrPng) {
    if (auto written = writePngFile(*o.qrPng, qrImage(card->code, kPngPixelsPerModule)); !written) {
      return fail(written.error());
    }
    std::printf("配对二维码图片: %s\n", printableText(*o.qrPng).c_str());
  }
  return {};
}

// The key settings file that --print-public and --pair-uri read.
Result<std::string> settingsPathToRead(const Options& o) {
  // A path given by the user is returned unchecked; a missing file shows up when the caller reads
  // it.
  if (o.path) return *o.path;
  return findKeySettingsFile(keySettingsCandidates());
}

// Makes a key, saves it and prints its public half. Without --out, the file goes to the
// application's configuration folder.
int generate(const Options& o) {
  std::string path;
  if (o.path) {
    path = *o.path;
  } else {
    auto dir = appConfigDir();
    if (!dir) return report(dir.error());
    path = *dir + "/" + std::string(kKeySettingsFileName);
  }
  auto settings = generateKeySettings();
  if (!settings) return report(settings.error());
  // The key is built from the settings before they are written, so settings that give no usable
  // key never reach the disk.
  auto key = signingKeyFromSettings(*settings);
  if (!key) return report(key.error());
  if (auto written = writeKeySettingsFile(path, *settings, o.force); !written) return report(written.error());
  // By now the file exists. If printing or the PNG fails, the exit status is 1 but the new key
  // stays, and --print-public can show it again.
  if (auto printed = printPublic(path, *key, o); !printed) return report(printed.error());
  return 0;
}

// Rebuilds the key from the settings file and prints through the same function as generate, so
// both show the same texts for the same key, path and key id.
int showPublic(const Options& o) {
  auto path = settingsPathToRead(o);
  if (!path) return report(path.error());
  auto settings = readKeySettingsFile(*path);
  if (!settings) return report(settings.error());
  auto key = signingKeyFromSettings(*settings);
  if (!key) return report(key.error());
  if (auto printed = printPublic(*path, *key, o); !printed) return report(printed.error());
  return 0;
}

// The pairing URI alone on its line. Percent-encoding leaves it printable
// ASCII, so it goes out as it is.
int showPairUri(const Options& o) {
  // Errors go to stderr through report, so a script that captures stdout gets the link, or nothing
  // and exit status 1.
  auto path = settingsPathToRead(o);
  if (!path) return report(path.error());
  auto card = pairingCardForFile(*path, keyIdSetting(), hostName());
  if (!card) return report(card.error());
  std::printf("%s\n", card->uri.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parseArgs(args);
  if (!options) {
    std::fprintf(stderr, "qwibit-keygen: %s\n", printableText(options.error().text).c_str());
    // Status 2 means bad arguments; failures while doing the work return 1.
    return 2;
  }
  // Help wins over version, and both win over the working modes. They come after parsing, so a bad
  // argument is an error even next to --help.
  if (options->help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("qwibit-keygen %s\n", kVersion);
    return 0;
  }
  if (options->pairUri) return showPairUri(*options);
  // With no mode option the tool generates, so running it without arguments makes a key.
  return options->printPublic ? showPublic(*options) : generate(*options);
}
