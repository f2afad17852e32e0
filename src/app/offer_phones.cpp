/*
 * Turns the finder's events into a list of phones, gives it to the page as a script, and keeps
 * both for later questions. Updates and lookups take the same mutex, so a lookup sees one whole
 * update. Both lookups compare origins made by httpsOrigin, not the raw address text, and pass
 * over an address that yields none.
 */
#include "app/offer_phones.h"

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "device/endpoint_url.h"
#include "discovery/found_phones.h"
#include "shell/shell.h"
#include "text/printable_text.h"
#include "ui/page_calls.h"

namespace qwibit {
namespace {

void printLine(const Error& error) { std::fprintf(stderr, "qwibit-keyboard: %s\n", printableText(error.text).c_str()); }

}  // namespace

std::optional<std::string> OfferedPhones::clashAt(std::string_view origin) const {
  std::lock_guard lock(mu_);
  for (const ListedPhone& phone : phones_) {
    if (phone.mark != PhoneMark::nameClash) continue;
    if (const Result<std::string> o = httpsOrigin(phone.address); o && *o == origin) return phone.name;
  }
  return std::nullopt;
}

std::optional<std::string> OfferedPhones::announcedWith(std::string_view pin, std::string_view origin) const {
  std::lock_guard lock(mu_);
  for (const PhoneFound& phone : found_) {
    // A phone without a pin is skipped even when the pin asked for is empty, so two missing pins
    // never count as a match.
    if (phone.pin.empty() || phone.pin != pin) continue;
    if (const Result<std::string> o = httpsOrigin(phone.address); o && *o != origin) return phone.address;
  }
  return std::nullopt;
}

void offerFoundPhones(PhoneFinder& finder, OfferedPhones& offered, PairedPin paired) {
  // The list lives with the sink, which the finder calls on its one thread.
  const Status started =
      finder.start([phones = FoundPhones(), &offered, paired = std::move(paired)](FinderEvent event) mutable {
        if (const auto* failed = std::get_if<FinderFailed>(&event)) return printLine(failed->error);
        if (!phones.apply(event)) return;
        std::vector<ListedPhone> list = phones.list(paired);
        std::string script = phonesFoundScript(list);
        shell::runPageScript(script);
        // The moves come last: the script is built from the list, and run, before either is given
        // away.
        offered.set(std::move(script), std::move(list), phones.found());
      });
  if (!started) printLine(started.error());
}

}  // namespace qwibit
