#include "app/run.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/keyboard.h"
#include "app/ask_trust.h"
#include "app/command_line.h"
#include "app/offer_phones.h"
#include "app/start_pairing.h"
#include "config/address_store.h"
#include "config/last_ip.h"
#include "config/stale_saves.h"
#include "config/user_config_dir.h"
#include "device/device_link.h"
#include "device/endpoint_url.h"
#include "discovery/phone_finder.h"
#include "shell/shell.h"
#include "shell/show_error.h"
#include "text/printable_text.h"
#include "ui/page.h"
#include "ui/page_calls.h"

namespace qwibit {
namespace {

// What the running instance holds for the whole run, made at its startup.
// It lives until the process ends inside the shell's loop: the keyboard's
// workers are never joined, but what the page posted before the close gets
// until the close's deadline to reach the disk and the phones.
struct Running {
  std::string keyId;
  std::vector<std::string> keyFiles;
  bool pairingShown = false;  // for a key made at this start
  std::unique_ptr<AddressStore> addresses;
  std::unique_ptr<KnownPhones> known;  // for the marks of the phones found
  std::unique_ptr<DeviceLink> link;
  std::unique_ptr<Keyboard> keyboard;
  OfferedPhones offered;                 // before the finder, which feeds it
  std::unique_ptr<DaemonClient> daemon;  // before the finder, which uses it
  std::unique_ptr<PhoneFinder> finder;
};

// A start's arguments as the app reads them; what it ignores comes back as
// the line for that start's stderr.
std::pair<StartOptions, std::string> readStart(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("qwibit-keyboard")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  char* text = nullptr;
  std::size_t size = 0;
  FILE* err = open_memstream(&text, &size);
  const auto options = readCommandLine(static_cast<int>(argv.size()), argv.data(), nullptr, err);
  std::string note;
  if (err) {
    std::fclose(err);
    note.assign(text, size);
    std::free(text);
  }
  return {options.value_or(StartOptions{}), std::move(note)};
}

}  // namespace

int Run(int argc, char** argv) {
  // --help and --version answer in the process that was started.
  if (!readCommandLine(argc, argv, stdout, nullptr)) return 0;

  Running running;
  bool firstStart = true;
  shell::AppHooks hooks;
  hooks.startup = [&running] {
    // Temporary files of saves that an earlier run cut short (a close at its
    // deadline, a kill).
    if (Result<std::string> dir = appConfigDir()) removeStaleSaves(*dir, std::chrono::system_clock::now());
    LinkSettings settings = linkSettingsFromEnvironment();
    running.keyId = settings.keyId;
    running.keyFiles = settings.keyFiles;
    // The window comes once the shell's loop runs, over the app's window.
    running.pairingShown = pairAtStart(false, running.keyId, running.keyFiles);
    running.addresses = std::make_unique<AddressStore>(ipConfigPath());
    std::string page = pageHTML(startingAddress(*running.addresses));
    running.known = std::make_unique<KnownPhones>(settings.knownPhonesFile, httpsOrigin);
    // A paired phone whose address stops answering is followed to where the
    // LAN announces its key; the saved address follows it.
    Following following;
    following.locate = [&offered = running.offered](const std::string& origin, const std::string& pin) {
      return offered.announcedWith(pin, origin);
    };
    following.moved = [addresses = running.addresses.get()](const std::string& from, const std::string& to) {
      std::fprintf(stderr, "qwibit-keyboard: the phone moved: %s → %s\n", printableText(from).c_str(),
                   printableText(to).c_str());
      (void)addresses->save(to);
    };
    running.link = std::make_unique<DeviceLink>(std::move(settings), showNotice, askInWindow(running.offered),
                                                std::move(following));
    // A realtime Enter's outcome goes back to the page, which takes back the
    // text of a message the phone refused, and so does the phone's text that
    // a read brought. A worker that can't start is tried
    // again from the main loop too.
    running.keyboard = std::make_unique<Keyboard>(
        *running.link, *running.addresses, showError,
        Keyboard::PageCalls{
            .returnSettled = [](std::uint64_t number,
                                bool taken) { shell::runPageScript(returnSettledScript(number, taken)); },
            .readSettled =
                [](std::uint64_t number, const std::optional<PhoneText>& read) {
                  shell::runPageScript(read ? textReadScript(number, read->phone, read->page) : textReadScript(number));
                }},
        Keyboard::kMaxWorkers, shell::runLater);
    // Phones that announce themselves on the LAN, offered in the address field.
    const PairedPin paired = [known = running.known.get()](std::string_view pin) {
      const auto origins = known->originsOf(pin);
      return origins && !origins->empty();
    };
    // A daemon that restarts is no alert: a line on stderr when it goes and
    // one when it is back.
    running.daemon = makeDaemonClient(
        [](const std::string& line) { std::fprintf(stderr, "qwibit-keyboard: %s\n", printableText(line).c_str()); });
    running.finder = makePhoneFinder(*running.daemon, paired);
    offerFoundPhones(*running.finder, running.offered, paired);
    return page;
  };
  hooks.sink = [&running](std::string json) { running.keyboard->submit(std::move(json)); };
  hooks.closed = [&running](std::chrono::steady_clock::time_point deadline) {
    if (running.keyboard) running.keyboard->waitIdleUntil(deadline);
  };
  hooks.commandLine = [&running, &firstStart](const std::vector<std::string>& args) {
    auto [options, note] = readStart(args);
    // The first start's --pair is answered already when its key was new.
    if (options.pair && !(firstStart && running.pairingShown)) pairAtStart(true, running.keyId, running.keyFiles);
    firstStart = false;
    return note;
  };
  hooks.pair = [&running] { pairAtStart(true, running.keyId, running.keyFiles); };
  // A page whose web process ended comes back as the core knows it: the
  // address saved now and, in realtime mode, the text the phone holds.
  hooks.renderAgain = [&running](shell::PageReady ready) {
    running.keyboard->pageState([&running, ready = std::move(ready)](Keyboard::PageState state) {
      ready(pageHTMLWith(state.address, restorePageScript(state.realtime, state.text, state.returns, state.reads)));
      // Scripts wait for the page made again, which gets the phones found so far.
      if (std::string phones = running.offered.script(); !phones.empty()) shell::runPageScript(phones);
    });
  };
  return shell::runApp(argc, argv, std::move(hooks));
}

}  // namespace qwibit
