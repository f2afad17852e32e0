// What each action for a phone does.
#pragma once

#include <string>
#include <string_view>

#include "actions/mirror.h"
#include "common/error.h"
#include "device/phone_address.h"
#include "device/phone_link.h"

namespace qwibit {

// A page action read and bound for one phone.
struct PhoneAction {
  std::string name;  // the message's "action", compared exactly
  PhoneAddress phone;
  std::string text;  // used exactly as received
};

// Carries out one action by its exact name: "insert", "return", "realtime",
// "realtimeDelete", "delete" and "clear"; any other name fails with "unknown
// action: %s". ("saveIP" never reaches a phone: the keyboard saves it.)
// Returns the operation's result unchanged. Blocks for as long as the
// requests take. The mirror actions of one phone must not run concurrently.
Status dispatchAction(PhoneLink& link, Mirror& mirror, const PhoneAction& action);

// The "insert" action: nothing for an empty text, else POST "/insert".
Status postInsert(PhoneLink& link, const PhoneAddress& phone, std::string_view text);

}  // namespace qwibit
