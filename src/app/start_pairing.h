// Pairing at the app's start: a first run makes the key and shows how to
// pair; --pair shows it again.
#pragma once

#include <string>
#include <vector>

namespace qwibit {

// Finds the key settings file in `keyFiles` (the places the app looks, in
// order) or, when there is none, makes one in the per-user folder as
// qwibit-keygen does. Then, for a key made just now or when `asked`, queues
// the pairing window for `keyId` (shell::showPairing) and returns true.
// Failures are queued as alerts (showError). Main thread.
bool pairAtStart(bool asked, const std::string& keyId, const std::vector<std::string>& keyFiles);

}  // namespace qwibit
