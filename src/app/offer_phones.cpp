#include "app/offer_phones.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "discovery/found_phones.h"
#include "shell/shell.h"
#include "text/printable_text.h"
#include "ui/page_calls.h"

namespace qwibit {
namespace {

void printLine(const Error& error) { std::fprintf(stderr, "qwibit-keyboard: %s\n", printableText(error.text).c_str()); }

}  // namespace

void offerFoundPhones(PhoneFinder& finder) {
  // The list lives with the sink, which the finder calls on its one thread.
  const Status started = finder.start([phones = FoundPhones()](FinderEvent event) mutable {
    if (const auto* failed = std::get_if<FinderFailed>(&event)) return printLine(failed->error);
    if (phones.apply(event)) shell::runPageScript(phonesFoundScript(phones.list()));
  });
  if (!started) printLine(started.error());
}

}  // namespace qwibit
