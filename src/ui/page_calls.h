// What the core tells the page, as script for the shell to run in it.
#pragma once

#include <cstdint>
#include <string>

namespace qwibit {

// Tells the page how its realtime Enter number `number` (counted from 1 in
// the order it posted them) ended: `taken` when the phone took the key or
// may have, so the message stays sent; false when it certainly did not, so
// the page takes the message's text back.
std::string returnSettledScript(std::uint64_t number, bool taken);

}  // namespace qwibit
