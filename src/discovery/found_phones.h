// The phones a finder has reported and not lost since: what the app offers
// in its address field and what qwibit-send --find prints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "discovery/phone_finder.h"

namespace qwibit {

class FoundPhones {
 public:
  // Takes in one event: a phone found (or found at another address) or
  // lost. True when the list changed. FinderFailed changes nothing: the
  // finder reports its phones lost before it.
  bool apply(const FinderEvent& event);

  // The phones, sorted by name (byte order).
  std::vector<PhoneFound> list() const;

 private:
  std::map<std::string, std::string> addresses_;  // by name
};

}  // namespace qwibit
