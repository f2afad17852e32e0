// The phones found on the LAN, offered in the page's address field.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/found_phones.h"
#include "discovery/phone_finder.h"

namespace qwibit {

// The list the page was given last, as the script that gave it, so that a
// page made again (after its web process ended) gets it too, and as the
// phones, so that a question about a key can tell of a name clash. Any
// thread.
class OfferedPhones {
 public:
  void set(std::string script, std::vector<ListedPhone> phones, std::vector<PhoneFound> found) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
    phones_ = std::move(phones);
    found_ = std::move(found);
  }
  // The address of a phone found announcing `pin` at an https origin other
  // than `origin`; nothing when none is.
  std::optional<std::string> announcedWith(std::string_view pin, std::string_view origin) const;
  // The name of the phone listed at an address of `origin` (httpsOrigin)
  // that uses a paired phone's name without its key; nothing when none is.
  std::optional<std::string> clashAt(std::string_view origin) const;
  std::string script() const {  // empty before the first list
    std::lock_guard lock(mu_);
    return script_;
  }

 private:
  mutable std::mutex mu_;
  std::string script_;
  std::vector<ListedPhone> phones_;
  std::vector<PhoneFound> found_;
};

// Starts `finder` for as long as it lives: from then on the page is given
// the whole list of phones found (phonesFound), marked as `paired` says,
// each time it changes. Where
// the finder can't start, or stops, the page keeps an empty list and stderr
// gets one line saying why; nothing is shown. Each list is also kept in
// `offered`, which must outlive `finder`. `finder` must live as long as the
// page (the app never stops it). Main thread.
void offerFoundPhones(PhoneFinder& finder, OfferedPhones& offered, PairedPin paired);

}  // namespace qwibit
