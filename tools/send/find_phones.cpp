/*
 * Listens to a PhoneFinder for a limited time, either to list the phones it reports or to look for
 * one phone by its pin. Both functions pass start() a handler that fills local variables under a
 * mutex, wait on a condition variable, and call stop() before using the result. The handlers refer
 * to those locals, so they must not run once stop() has returned.
 */
#include "find_phones.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

#include "device/endpoint_url.h"
#include "discovery/found_phones.h"
#include "text/printable_text.h"

namespace qwibit::send {

// Waits the whole of `time` unless the finder fails, since more phones may still turn up. A
// failure discards the phones gathered so far: only the error is printed, and the result is 1.
int findPhones(PhoneFinder& finder, std::chrono::milliseconds time, const PairedPin& paired, std::FILE* out,
               std::FILE* err) {
  std::mutex mu;
  std::condition_variable stopped;
  FoundPhones phones;
  std::optional<Error> failure;
  const Status started = finder.start([&](FinderEvent event) {
    std::lock_guard lock(mu);
    if (const auto* failed = std::get_if<FinderFailed>(&event)) {
      failure = failed->error;
      stopped.notify_all();
      return;
    }
    phones.apply(event);
  });
  if (started) {
    std::unique_lock lock(mu);
    // The predicate also catches a failure that arrived before the wait began, whose notification
    // nobody heard.
    stopped.wait_for(lock, time, [&] { return failure.has_value(); });
  } else {
    failure = started.error();
  }
  finder.stop();
  if (failure) {
    std::fprintf(err, "%s\n", printableText(failure->text).c_str());
    return 1;
  }
  for (const ListedPhone& phone : phones.list(paired)) {
    std::fprintf(out, "%s\t%s\t%s\n", printableText(phone.name).c_str(), printableText(phone.address).c_str(),
                 std::string(markWord(phone.mark)).c_str());
  }
  return 0;
}

std::optional<std::string> findAnnounced(PhoneFinder& finder, const std::string& pin, const std::string& origin,
                                         std::chrono::milliseconds time) {
  std::mutex mu;
  std::condition_variable found;
  std::optional<std::string> address;
  const Status started = finder.start([&](FinderEvent event) {
    const auto* phone = std::get_if<PhoneFound>(&event);
    if (!phone || phone->pin != pin) return;
    const Result<std::string> there = httpsOrigin(phone->address);
    // Compared as text, so `origin` has to be in the form that httpsOrigin gives. A phone still at
    // that origin is passed over, and the wait goes on.
    if (!there || *there == origin) return;
    std::lock_guard lock(mu);
    // The first match wins; later ones leave it unchanged.
    if (!address) address = phone->address;
    found.notify_all();
  });
  if (started) {
    std::unique_lock lock(mu);
    found.wait_for(lock, time, [&] { return address.has_value(); });
  }
  finder.stop();
  return address;
}

}  // namespace qwibit::send
