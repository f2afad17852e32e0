// The phones a finder has reported and not lost since: what the app offers
// in its address field and what qwibit-send --find prints.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "discovery/phone_finder.h"

namespace qwibit {

// What a listed phone is to this desktop.
enum class PhoneMark {
  paired,       // its announced pin is one of a paired phone
  fresh,        // https, never paired
  unencrypted,  // plain HTTP: no key to check
  nameClash,    // a paired phone's name, with another key, none or no TLS: not that phone
};

// "paired", "new", "unencrypted", "name-clash".
std::string_view markWord(PhoneMark mark);

struct ListedPhone {
  std::string name;
  std::string address;
  PhoneMark mark = PhoneMark::fresh;
};

class FoundPhones {
 public:
  // Takes in one event: a phone found (or found at another address) or
  // lost. True when the list changed. FinderFailed changes nothing: the
  // finder reports its phones lost before it.
  bool apply(const FinderEvent& event);

  // The phones marked by `paired` (empty: none is), the paired ones first,
  // then by name (byte order); those of one name in a fixed order.
  std::vector<ListedPhone> list(const PairedPin& paired = {}) const;

  // The phones as found, with their pins, in a fixed order.
  std::vector<PhoneFound> found() const;

 private:
  std::map<std::tuple<std::string, bool, std::string>, std::string> addresses_;  // by name, https, pin
};

}  // namespace qwibit
