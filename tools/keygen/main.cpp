// qwibit-keygen: makes the desktop's signing key settings file and prints
// what the phone needs to check signatures. It never prints the private key.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/user_config_dir.h"
#include "keys/desktop_key.h"
#include "keys/encoding.h"
#include "keys/key_provisioning.h"
#include "signing/signing.h"
#include "text/printable_text.h"

namespace {

using namespace qwibit;

constexpr std::string_view kUsage =
    "用法:\n"
    "  qwibit-keygen [--out PATH] [--force]\n"
    "      生成新的签名密钥，写入密钥设置文件（默认: 用户配置目录下的\n"
    "      devadedozavure/desktop_key.txt），并打印手机端需要录入的 key id 和公钥。\n"
    "      已有文件时拒绝覆盖，除非加 --force。\n"
    "  qwibit-keygen --print-public [PATH]\n"
    "      打印已有密钥设置文件的 key id 和公钥（默认: 应用查找到的那个文件）。\n"
    "  qwibit-keygen --help | --version\n"
    "\n"
    "key id 取自环境变量 QWIBIT_KEY_ID（默认 desktop-v1）。\n";

struct Options {
  bool help = false;
  bool version = false;
  bool printPublic = false;
  bool force = false;
  std::optional<std::string> path;  // --out PATH, or --print-public's PATH
};

Result<Options> parseArgs(const std::vector<std::string_view>& args) {
  Options o;
  bool sawOut = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--out") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("--out 需要一个路径");
      o.path = std::string(args[++i]);
      sawOut = true;
    } else if (a == "--print-public") {
      o.printPublic = true;
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) o.path = std::string(args[++i]);
    } else if (a.starts_with("-")) {
      return fail("未知选项: " + std::string(a) + "（用 --help 查看用法）");
    } else {
      return fail("多余的参数: " + std::string(a) + "（用 --help 查看用法）");
    }
  }
  if (o.printPublic && (sawOut || o.force)) return fail("--print-public 不能与 --out 或 --force 一起使用");
  return o;
}

// Paths, the key id and file contents come from outside: printed with
// controls escaped.
int report(const Error& e) {
  std::fprintf(stderr, "qwibit-keygen: %s\n", printableText(e.text).c_str());
  return 1;
}

// What the phone must hold to check this desktop's signatures.
Status printPublic(const std::string& settingsPath, const SigningKey& key) {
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
  return {};
}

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
  auto key = signingKeyFromSettings(*settings);
  if (!key) return report(key.error());
  if (auto written = writeKeySettingsFile(path, *settings, o.force); !written) return report(written.error());
  if (auto printed = printPublic(path, *key); !printed) return report(printed.error());
  return 0;
}

int showPublic(const Options& o) {
  std::string path;
  if (o.path) {
    path = *o.path;
  } else {
    auto found = findKeySettingsFile(keySettingsCandidates());
    if (!found) return report(found.error());
    path = *found;
  }
  auto settings = readKeySettingsFile(path);
  if (!settings) return report(settings.error());
  auto key = signingKeyFromSettings(*settings);
  if (!key) return report(key.error());
  if (auto printed = printPublic(path, *key); !printed) return report(printed.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parseArgs(args);
  if (!options) {
    std::fprintf(stderr, "qwibit-keygen: %s\n", printableText(options.error().text).c_str());
    return 2;
  }
  if (options->help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("qwibit-keygen %s\n", QWIBIT_VERSION);
    return 0;
  }
  return options->printPublic ? showPublic(*options) : generate(*options);
}
