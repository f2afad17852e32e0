#include "app/run.h"

#include <cstdint>
#include <string>
#include <utility>

#include "actions/keyboard.h"
#include "app/offer_phones.h"
#include "app/start_pairing.h"
#include "config/address_store.h"
#include "config/last_ip.h"
#include "device/device_link.h"
#include "discovery/phone_finder.h"
#include "shell/shell.h"
#include "shell/show_error.h"
#include "ui/page.h"
#include "ui/page_calls.h"

namespace qwibit {

void Run(const StartOptions& options) {
  // The process entry calls this on the main thread, where the shell needs
  // its event loop. What is made here lives until the process ends inside
  // the loop; the keyboard's workers are never joined, but what the page
  // posted before the close gets until the close's deadline to reach the disk
  // and the phones.
  LinkSettings settings = linkSettingsFromEnvironment();
  // The window comes once the shell's loop runs, over the app's window.
  pairAtStart(options.pair, settings.keyId, settings.keyFiles);
  AddressStore addresses(ipConfigPath());
  const std::string page = pageHTML(startingAddress(addresses));
  DeviceLink link(std::move(settings), showNotice);
  // A realtime Enter's outcome goes back to the page, which takes back the
  // text of a message the phone refused.
  Keyboard keyboard(link, addresses, showError,
                    [](std::uint64_t number, bool taken) { shell::runPageScript(returnSettledScript(number, taken)); });
  // Phones that announce themselves on the LAN, offered in the address field.
  const auto finder = makePhoneFinder();
  offerFoundPhones(*finder);
  shell::runApp(
      page, [&keyboard](std::string json) { keyboard.submit(std::move(json)); },
      [&keyboard](std::chrono::steady_clock::time_point deadline) { keyboard.waitIdleUntil(deadline); });
}

}  // namespace qwibit
