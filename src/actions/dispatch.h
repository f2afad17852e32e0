// UI action dispatch: what each action name does.
#pragma once

#include <string>
#include <string_view>

#include "actions/mirror.h"
#include "actions/ui_action.h"
#include "common/error.h"
#include "device/device_link.h"

namespace qwibit {

// Reads one UI action message (readUIAction) and trims its address. The
// reader's error unchanged. Pure; any thread.
Result<uiAction> readMessage(std::string_view message);

// Carries out one read action by its exact name: "insert", "return",
// "realtime", "realtimeDelete", "delete", "clear" and "saveIP"; any other
// name fails with "unknown action: %s". Returns the operation's result
// unchanged. Blocks for as long as the requests take. The mirror actions of
// one address must not run concurrently.
Status dispatchAction(DeviceLink& link, Mirror& mirror, const uiAction& action);

// readMessage then dispatchAction.
Status handleUIAction(DeviceLink& link, Mirror& mirror, std::string_view message);

// The "insert" action: nothing for an empty text, else POST "/insert".
Status postInsert(DeviceLink& link, std::string_view address, std::string_view text);

}  // namespace qwibit
