#include "app/offer_phones.h"

#include <cstdio>
#include <string>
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

void offerFoundPhones(PhoneFinder& finder, OfferedPhones& offered) {
  // The list lives with the sink, which the finder calls on its one thread.
  const Status started = finder.start([phones = FoundPhones(), &offered](FinderEvent event) mutable {
    if (const auto* failed = std::get_if<FinderFailed>(&event)) return printLine(failed->error);
    if (!phones.apply(event)) return;
    std::string script = phonesFoundScript(phones.list());
    shell::runPageScript(script);
    offered.set(std::move(script));
  });
  if (!started) printLine(started.error());
}

}  // namespace qwibit
