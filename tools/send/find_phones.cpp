#include "find_phones.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

#include "discovery/found_phones.h"
#include "text/printable_text.h"

namespace qwibit::send {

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

}  // namespace qwibit::send
