// qwibit-send: types on the phone from a terminal, a script or the
// clipboard, through the same key, signing, addresses and delivery as the app.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/dispatch.h"
#include "actions/keyboard.h"
#include "actions/mirror.h"
#include "common/version.h"
#include "config/address_store.h"
#include "config/last_ip.h"
#include "config/stale_saves.h"
#include "config/user_config_dir.h"
#include "device/device_link.h"
#include "device/endpoint_url.h"
#include "device/phone_address.h"
#include "discovery/phone_finder.h"
#include "find_phones.h"
#include "send_options.h"
#include "text/printable_text.h"
#include "trust_prompt.h"

namespace {

using namespace qwibit;

// Standard input, whole, up to one byte past the limit (so that a larger
// input is known to be too large without reading all of it).
Result<std::string> readStdin() {
  std::string input;
  char buffer[65536];
  while (input.size() <= send::kMaxTextBytes) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read 标准输入: ") + std::strerror(errno));
    }
    input.append(buffer, static_cast<std::size_t>(n));
  }
  return input;
}

// Each line of `text` on stderr, as printableText shows it.
void printLines(std::string_view text) {
  for (;;) {
    const std::size_t eol = text.find('\n');
    std::fprintf(stderr, "%s\n", printableText(text.substr(0, eol)).c_str());
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
}

// Error texts carry what came from outside (the phone's reply, the address,
// the saved file's path): shown with controls escaped, so that a reply can't
// drive the terminal.
int failWith(const std::string& text) {
  // A changed phone key is told in lines of the link's own making; any other
  // error may carry the phone's reply, whose line feeds stay escaped.
  if (text.starts_with(kKeyChangedPrefix) || text.starts_with(send::kUntrustedPrefix)) {
    printLines(text);
  } else {
    std::fprintf(stderr, "%s\n", printableText(text).c_str());
  }
  return 1;
}

// A first contact's lines, as the app's alert shows them.
void printNotice(const std::string& text) { printLines(text); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = send::parseSendOptions(args);
  if (!options) {
    std::fprintf(
        stderr,
        "qwibit-send: %s\n用法: qwibit-send [--to 地址] [--return] [文字...] | --delete N | --clear | --read（详见 "
        "--help）\n",
        printableText(options.error().text).c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(send::usage().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("qwibit-send %s\n", kVersion);
    return 0;
  }
  if (options->find) {
    KnownPhones known(knownPhonesPath(), httpsOrigin);
    const PairedPin paired = [&known](std::string_view pin) {
      const auto origins = known.originsOf(pin);
      return origins && !origins->empty();
    };
    // A one-off look: a daemon that is not there is an answer, not waited for.
    const auto daemon = makeDaemonClient(nullptr);
    if (const Status up = daemon->reachable(); !up) {
      std::fprintf(stderr, "无法查找局域网上的手机：%s\n", printableText(up.error().text).c_str());
      return 1;
    }
    const auto finder = makePhoneFinder(*daemon, paired);
    return send::findPhones(*finder, *options->find, paired, stdout, stderr);
  }

  std::string text;
  const bool sendsText = !options->deleteCount && !options->clear && !options->read;
  if (sendsText) {
    if (options->text) {
      text = *options->text;
    } else {
      auto input = readStdin();
      if (!input) return failWith(input.error().text);
      text = send::stdinText(std::move(*input));
    }
    if (Status ok = send::checkText(text); !ok) return failWith(ok.error().text);
  }

  // Temporary files of saves that an earlier run cut short.
  if (Result<std::string> dir = appConfigDir()) removeStaleSaves(*dir, std::chrono::system_clock::now());

  AddressStore addresses(ipConfigPath());
  std::string typed;
  if (options->to) {
    typed = *options->to;
  } else {
    auto saved = addresses.load();
    if (!saved) return failWith(saved.error().text);
    typed = std::move(*saved);
  }
  const PhoneAddress phone = phoneAt(typed);

  LinkSettings settings = linkSettingsFromEnvironment();
  if (options->trust) {
    if (!phone.origin) return failWith(phone.origin.error().text);
    if (!isHttps(*phone.origin)) return failWith("--trust 只能用于 https:// 地址");
    settings.trustedPins.emplace(*phone.origin, pinOfFingerprint(*options->trust));
  }

  // The first failure ends the call: what was queued after it is skipped.
  std::mutex mu;
  std::optional<Error> failure;
  std::atomic<bool> failed{false};
  // A new key is put to the person at the terminal, when there is one;
  // --trust-new records it unasked, and the link tells of it.
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
  // A paired phone that stopped answering is looked for on the LAN by its
  // key, and followed there; the saved address follows it.
  Following following;
  following.locate = [](const std::string& origin, const std::string& pin) -> std::optional<std::string> {
    const auto daemon = makeDaemonClient(nullptr);
    if (!daemon->reachable()) return std::nullopt;
    const auto finder = makePhoneFinder(*daemon);
    return send::findAnnounced(*finder, pin, origin, send::kDefaultFindTime);
  };
  following.moved = [&](const std::string& from, const std::string& to) {
    std::fprintf(stderr, "qwibit-send: the phone moved: %s → %s\n", printableText(from).c_str(),
                 printableText(to).c_str());
    if (!options->to) (void)addresses.save(to);
  };
  DeviceLink link(
      std::move(settings), printNotice,
      options->trustNew ? TrustAsker{} : send::trustAsker(terminal ? send::Terminal{stdin, stderr} : send::Terminal{}),
      std::move(following));
  // Gone before main returns: its destructor waits for the worker threads to
  // exit, so that their teardown (OpenSSL's per-thread state) never races
  // the exit-time cleanup.
  Keyboard keyboard(link, addresses, [&](const Error& e) {
    std::lock_guard lock(mu);
    if (!failure) failure = e;
    failed = true;
  });
  const auto step = [&](auto op) {
    keyboard.deliver(phone, [&failed, op](PhoneLink& link, Mirror& mirror) -> Status {
      if (failed) return {};
      return op(link, mirror);
    });
  };
  std::optional<std::string> held;  // what --read found
  if (options->read) {
    step([&](PhoneLink& link, Mirror&) -> Status {
      auto read = link.readText(phone);
      if (!read) return fail(std::move(read.error()));
      if (!*read) return fail(std::string(kReadUnsupported));
      held = std::move(**read);
      return {};
    });
  } else if (options->clear) {
    step([&](PhoneLink& link, Mirror& mirror) { return postClear(link, mirror, phone, ""); });
  } else if (options->deleteCount) {
    step([&](PhoneLink& link, Mirror&) { return statusOf(postDelete(link, phone, *options->deleteCount)); });
  } else {
    step([&](PhoneLink& link, Mirror&) { return postInsert(link, phone, text); });
    if (options->pressReturn)
      step([&](PhoneLink& link, Mirror& mirror) { return statusOf(postReturn(link, mirror, phone, "")); });
  }
  keyboard.waitIdle();
  if (failure) return failWith(failure->text);
  if (held) std::printf("%s\n", printableText(*held).c_str());
  return 0;
}
