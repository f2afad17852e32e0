/*
 * Turns the command line into a SendOptions and checks the text before it is sent.
 * parseSendOptions walks the arguments in order, storing option values and collecting plain words,
 * and only afterwards decides whether the words are a time for --find or text to send. Conflicts
 * are judged after the walk too, so they don't depend on the order of options. For standard input,
 * main calls stdinText before checkText, so the dropped line feed doesn't count towards the limit.
 */
#include "send_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "common/option_reader.h"
#include "text/utf8.h"

namespace qwibit::send {

namespace {

// Each value is the index of its row in kRules, and the switch in parseSendOptions relies on that,
// so both lists must change together.
enum Rule : std::size_t { kHelp, kVersionOption, kReturn, kClear, kTo, kDelete, kTrust, kFind };
constexpr OptionRule kRules[] = {
    {.name = "help", .shortName = 'h'},
    {.name = "version"},
    {.name = "return"},
    {.name = "clear"},
    {.name = "to", .takesValue = true},
    {.name = "delete", .takesValue = true},
    {.name = "trust", .takesValue = true},
    {.name = "find"},
};

// SECONDS of --find: decimal digits with an optional fraction, above 0 and
// at most kMaxFindTime. Read as two integers: Apple's libc++ has no
// floating-point from_chars before the macOS 26 SDK.
Result<std::chrono::milliseconds> parseFindTime(const std::string& text) {
  // The 600 is written out here, so it must follow kMaxFindTime.
  const auto refuse = [&] { return fail("--find 需要一个不超过 600 的正数秒数，不是 \"" + text + "\""); };
  // At most one dot, with digits on both sides: "1.5" passes, while ".5", "5." and "1.2.3" don't.
  // Signs and exponents are refused as well.
  const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                      text.find('.') == text.rfind('.') && text.front() != '.' && text.back() != '.';
  if (!digits) return refuse();
  const std::string_view all = text;
  const std::size_t dot = all.find('.');
  const std::string_view whole = all.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : all.substr(dot + 1);
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  // With the digits already checked, what is left to catch is a number too large for 64 bits.
  if (ec != std::errc() || end != whole.data() + whole.size()) return refuse();
  const bool wholeSeconds = fraction.find_first_not_of('0') == std::string_view::npos;
  const auto max = std::chrono::duration_cast<std::chrono::seconds>(kMaxFindTime).count();
  if (seconds == 0 && wholeSeconds) return refuse();
  // The limit itself is allowed with a zero fraction: "600.0" passes, "600.001" doesn't. Bounding
  // the seconds here also keeps the chrono arithmetic below from overflowing.
  if (seconds > static_cast<std::uint64_t>(max) || (seconds == static_cast<std::uint64_t>(max) && !wholeSeconds)) {
    return refuse();
  }
  // Milliseconds are the first three digits of the fraction; what follows is
  // cut off, as a cast of the time down to milliseconds would.
  std::int64_t millis = 0;
  // Missing digits count as zero: for "1.5" millis goes 5, 50, 500, which gives 1500 ms in all.
  for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  const std::chrono::milliseconds time = std::chrono::seconds(seconds) + std::chrono::milliseconds(millis);
  // A positive time below one millisecond, such as "0.0004", has been cut to 0 by now and is
  // raised to 1.
  return std::max(std::chrono::milliseconds(1), time);
}

}  // namespace

Result<SendOptions> parseSendOptions(const std::vector<std::string_view>& args) {
  SendOptions o;
  std::vector<std::string> words;
  for (const Argument& a : readArguments(args, kRules)) {
    if (a.kind == Argument::Kind::kWord) {
      words.push_back(a.text);
      continue;
    }
    if (a.kind == Argument::Kind::kEndOfOptions) continue;
    if (a.kind != Argument::Kind::kOption) return fail(argumentProblem(a));
    const std::string& value = a.value;
    switch (a.option) {
      case kHelp: o.help = true; break;
      case kVersionOption: o.version = true; break;
      case kReturn: o.pressReturn = true; break;
      case kClear: o.clear = true; break;
      case kTo: o.to = value; break;
      // --find takes no value, so SECONDS arrives as a plain word and replaces this default after
      // the loop.
      case kFind: o.find = kDefaultFindTime; break;
      case kTrust:
        o.trust = parseFingerprint(value);
        if (!o.trust) return fail("--trust 需要 64 位十六进制数字的证书指纹（可带空格），不是 \"" + value + "\"");
        break;
      case kDelete: {
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // from_chars takes a minus but no plus: "-3" is read and then refused by n < 1, "+3" isn't
        // read at all, and "5x" stops before the end.
        if (ec != std::errc() || end != value.data() + value.size() || n < 1) {
          return fail("--delete 需要一个正整数，不是 \"" + value + "\"");
        }
        o.deleteCount = n;
        break;
      }
    }
  }
  if (o.find) {
    if (o.to || o.pressReturn || o.deleteCount || o.clear || o.trust || words.size() > 1) {
      return fail("--find 只能单独使用，后面可以跟一个秒数");
    }
    if (words.size() == 1) {
      auto time = parseFindTime(words[0]);
      if (!time) return fail(time.error());
      o.find = *time;
    }
    return o;
  }
  // An empty argument is still a word, so "" sets text to an empty string and main doesn't turn to
  // standard input.
  if (!words.empty()) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) text += ' ';
      text += words[i];
    }
    o.text = std::move(text);
  }
  const int modes = (o.deleteCount ? 1 : 0) + (o.clear ? 1 : 0) + (o.text ? 1 : 0);
  if (modes > 1) return fail("--delete、--clear 和要发送的文字只能选一个");
  if ((o.deleteCount || o.clear) && o.pressReturn) return fail("--return 只能和文字一起用");
  return o;
}

std::string stdinText(std::string input) {
  if (input.ends_with('\n')) input.pop_back();
  return input;
}

Status checkText(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return fail("文字超过 1 MiB（" + std::to_string(text.size()) + " 字节），没有发送");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // i stays at the start of a character, so it is the offset to report: "ab" followed by the byte
  // 0xFF fails at 2. Empty text passes without entering the loop.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = validUtf8Length(bytes + i, text.size() - i);
    if (length == 0) {
      return fail("文字不是有效的 UTF-8（第 " + std::to_string(i) + " 字节，从 0 数起），没有发送");
    }
    i += length;
  }
  return {};
}

// The 2 seconds and 1 MiB are typed into the text, so a change to kDefaultFindTime or
// kMaxTextBytes must be repeated here.
std::string usage() {
  return "用法:\n"
         "  qwibit-send [--to 地址] [--return] 文字...   发送文字（多个参数以一个空格连接）\n"
         "  qwibit-send [--to 地址] [--return]           发送标准输入（没有给文字时）\n"
         "  qwibit-send [--to 地址] --delete N            在手机上删除 N 个字符\n"
         "  qwibit-send [--to 地址] --clear               清空手机上的文字，和应用的「清空」一样\n"
         "  qwibit-send --find [秒数]                     列出局域网上的手机（默认找 2 秒）\n"
         "  qwibit-send --help | --version\n"
         "\n"
         "地址的写法和应用的地址栏一样（host、host:port、[IPv6]:port，可带 http:// 或 https://）；\n"
         "不给 --to 时用应用上次保存的地址（last_ip.txt）。--return 在文字后再按一次回车。\n"
         "https:// 地址经 TLS 加密（默认端口 5051）。第一次连接时记住手机的证书指纹\n"
         "（known_phones.txt），并在标准错误上显示，请与手机端显示的核对；以后证书不符就不发送。\n"
         "--trust 指纹  只信任这个证书指纹（64 位十六进制，可带空格），不读写 known_phones.txt。\n"
         "标准输入整个读入，去掉末尾的一个换行。文字最多 1 MiB，必须是 UTF-8。\n"
         "--find 每行打印一部手机「名字<Tab>地址」，按名字排序；地址可以直接用于 --to。\n"
         "找不到手机时不打印任何行；连不上 avahi-daemon 时失败。\n"
         "签名密钥和 QWIBIT_KEY_ID 与应用相同。密钥文件只有自己能读写时才会使用（chmod 600），\n"
         "known_phones.txt 只有自己能修改时才会使用。成功时退出码 0，失败 1，用法错误 2。\n"
         "\n"
         "注意: 用 http 地址时，文字经局域网以签名但不加密的方式传到手机，同一网络中的\n"
         "任何人都能读到；不要用它发送密码或其他机密。要保密，请用 https:// 地址。\n"
         "\n"
         "例子:\n"
         "  xclip -o | qwibit-send\n"
         "  qwibit-send --to 192.168.1.23 --return \"hello\"\n"
         "  echo \"$(date)\" | qwibit-send --to 192.168.1.23\n";
}

}  // namespace qwibit::send
