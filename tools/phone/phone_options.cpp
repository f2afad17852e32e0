/*
 * Turns the receiver's command line into a PhoneOptions, stopping at the first problem with an
 * error text to show the user. The rule table drives the shared argument reader, and a switch
 * stores each option it yields, with numbers going through two strict parsers. Checks on
 * combinations of options run only after the loop, so the order on the command line doesn't matter
 * to them. The help text is a separate literal that has to be kept in step with the rules by hand.
 */
#include "phone_options.h"

#include <charconv>

#include "common/option_reader.h"
#include "signing/signing.h"
#include "text/utf8.h"

namespace qwibit::phone {

namespace {

// Each enumerator is the index of its entry in kRules, which is what the switch in parseOptions
// compares `a.option` with. The two lists must keep the same order: an entry added to only one
// shifts every option after it.
enum Rule : std::size_t {
  kHelp,
  kVersionOption,
  kTls,
  kListen,
  kPort,
  kKey,
  kPubkey,
  kPair,
  kKeyId,
  kCert,
  kCertKey,
  kMaxConnections,
  kMaxPerAddress,
  kName,
  kNoAdvertise
};
constexpr OptionRule kRules[] = {
    {.name = "help", .shortName = 'h'},
    {.name = "version"},
    {.name = "tls"},
    {.name = "listen", .takesValue = true},
    {.name = "port", .takesValue = true},
    {.name = "key", .takesValue = true},
    {.name = "pubkey", .takesValue = true},
    {.name = "pair", .takesValue = true},
    {.name = "key-id", .takesValue = true},
    {.name = "cert", .takesValue = true},
    {.name = "cert-key", .takesValue = true},
    {.name = "max-connections", .takesValue = true},
    {.name = "max-per-address", .takesValue = true},
    {.name = "name", .takesValue = true},
    {.name = "no-advertise"},
};

Result<int> parsePort(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character it can't use, so the end check is what refuses "80x".
  // "70000" fits an int and fails on the range, while a number too large for an int fails through
  // `ec`. 0 is let through: it asks for any free port.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return fail("--port 需要 0 到 65535 之间的整数，不是 \"" + std::string(text) + "\"");
  }
  return port;
}

Result<std::size_t> parseCount(std::string_view option, std::string_view text) {
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  // `count` is unsigned, so from_chars takes no minus sign and "-1" is an error rather than a huge
  // count.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || count < 1 ||
      count > kMaxConnectionsOption) {
    return fail(std::string(option) + " 需要 1 到 " + std::to_string(kMaxConnectionsOption) + " 之间的整数，不是 \"" +
                std::string(text) + "\"");
  }
  return count;
}

}  // namespace

Result<PhoneOptions> parseOptions(const std::vector<std::string_view>& args, const char* envKeyId) {
  PhoneOptions options;
  // A null, empty or all-blank environment value falls back to the default; --key-id later
  // overrides either.
  options.keyId = envKeyId ? std::string(trimSpace(envKeyId)) : "";
  if (options.keyId.empty()) options.keyId = kDefaultKeyId;

  // `keyId` and `port` hold defaults from the start, so their values can't tell whether the user
  // gave them; these flags can.
  bool sawKeyId = false;
  bool portGiven = false;
  for (const Argument& a : readArguments(args, kRules)) {
    if (a.kind != Argument::Kind::kOption) return fail(argumentProblem(a));
    const std::string& v = a.value;
    switch (a.option) {
      // Parsing goes on after --help and --version, so a bad option beside them is still an error.
      case kHelp: options.help = true; break;
      case kVersionOption: options.version = true; break;
      case kTls: options.tls = true; break;
      case kListen:
        if (v.empty()) return fail("--listen 需要一个地址");
        options.listen = v;
        break;
      case kPort: {
        const auto port = parsePort(v);
        if (!port) return fail(port.error());
        options.port = *port;
        portGiven = true;
        break;
      }
      case kKey: options.keyFile = v; break;
      case kPubkey: options.pubkeyFile = v; break;
      case kPair: options.pairUri = v; break;
      case kKeyId:
        if (v.empty()) return fail("--key-id 需要一个值");
        options.keyId = v;
        sawKeyId = true;
        break;
      case kCert: options.certFile = v; break;
      case kCertKey: options.certKeyFile = v; break;
      case kMaxConnections:
      case kMaxPerAddress: {
        const bool total = a.option == kMaxConnections;
        const auto count = parseCount(total ? "--max-connections" : "--max-per-address", v);
        if (!count) return fail(count.error());
        (total ? options.limits.connections : options.limits.connectionsPerAddress) = *count;
        break;
      }
      case kName:
        // The limit counts bytes, not characters: 21 Chinese characters of three bytes each make
        // 63 and pass, 22 make 66 and don't.
        if (v.empty() || v.size() > 63 || !isValidUtf8(v)) {
          return fail("--name 需要 1 到 63 字节的 UTF-8 名字，不是 \"" + v + "\"");
        }
        options.name = v;
        break;
      case kNoAdvertise: options.advertise = false; break;
    }
  }
  if (options.keyFile && options.pubkeyFile) return fail("--key 和 --pubkey 不能一起使用");
  if (options.pairUri && (options.keyFile || options.pubkeyFile)) {
    return fail("--pair 不能与 --key 或 --pubkey 一起使用");
  }
  if (options.pairUri && sawKeyId) return fail("--pair 自带 key id，不能与 --key-id 一起使用");
  if (options.certFile.has_value() != options.certKeyFile.has_value()) {
    return fail("--cert 和 --cert-key 要一起使用");
  }
  // Both or neither are set by now, so testing `certFile` covers the key as well.
  if (options.certFile && !options.tls) return fail("--cert 和 --cert-key 需要 --tls");
  // Decided after the loop so that --tls may come before or after --port; an explicit port stays,
  // even one equal to the plain default.
  if (options.tls && !portGiven) options.port = kDefaultTlsPort;
  return options;
}

std::string usage() {
  // The defaults and limits shown here are plain text: changing a constant doesn't change them.
  return R"(用法: qwibit-phone [选项]
Qwibit 的参考手机接收端：检查桌面端发来的每个签名请求，把它应用到自己保存的
文字上，并打印这段文字。

  --listen 地址    监听的地址（默认 127.0.0.1）
  --port N         监听的端口，0 表示任选一个空闲端口（默认 5050）
  --key 文件       从这个密钥设置文件推导公钥
  --pubkey 文件    使用这个 PEM 公钥（SubjectPublicKeyInfo，P-256）
  --pair 链接      信任这个配对链接里的公钥和 key id
                   （qwibit://pair?…，即 qwibit-keygen --pair-uri 打印的链接）
  --key-id ID      请求必须带的 key id
                   （默认: $QWIBIT_KEY_ID，没有时为 desktop-v1）
  --tls            提供 HTTPS（TLS 1.2 及以上），默认端口 5051
  --cert 文件      与 --tls 一起用: 证书（PEM）……
  --cert-key 文件  ……及其私钥（PEM）；不给这两项时，使用保存在状态目录
                   （$XDG_STATE_HOME/qwibit-phone，没有时为
                   ~/.local/state/qwibit-phone）中的自签名 P-256 证书，首次使用时生成
  --max-connections N
                   同时打开的连接最多 N 个（默认 1024）；满了以后，新连接
                   顶替连接最多的那个地址里等得最久、还没有完整请求的连接
  --max-per-address N
                   每个客户端地址同时最多 N 个连接（默认 32）
  --name 名字      在局域网上公布的名字（默认: 主机名；最多 63 字节）
  --no-advertise   不在局域网上公布自己
  --help           显示这段说明
  --version        显示版本

不给 --key、--pubkey 或 --pair 时，使用桌面应用找到的密钥设置文件。
接口: POST /insert、/input、/delete、/key/return；GET /text。
使用 --tls 时，启动时打印证书指纹: 桌面端第一次连接这个接收端时会显示同样的指纹。
用过的 nonce 记在状态目录的 nonce_journal.txt 里，重启后仍拒绝 120 秒内重放的请求；
这个文件无法读写时，接收端不会启动。
监听局域网地址（不是 127.0.0.1 或 ::1）时，它经 avahi-daemon 以 DNS-SD 服务
_qwibit._tcp 公布自己（TXT: v=1，HTTPS 时 tls=1），桌面端的地址栏会列出它；
没有 avahi-daemon 时照常接收，并在标准错误上说明一行。
)";
}

}  // namespace qwibit::phone
