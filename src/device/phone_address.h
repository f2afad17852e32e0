// A phone address as the user typed it, read once: the trimmed text, the
// origin it reaches, where its requests go, and the key that the delivery
// queues and the realtime mirror know the phone by.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

struct PhoneAddress {
  std::string address;         // trimmed of Unicode white space
  Result<std::string> origin;  // phoneOrigin(address), or why it reaches no phone
  // endpointURL(address) without a path, the host and port as typed; empty
  // when the address reaches no phone.
  std::string base;
  // The origin, or, for an address that reaches no phone, the address under
  // a prefix no origin has: every spelling of one phone shares one key.
  std::string key;
};

// Trims and parses `typed`. Pure; any thread.
PhoneAddress phoneAt(std::string_view typed);

}  // namespace qwibit
