// What the core tells the page, as script for the shell to run in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/found_phones.h"

namespace qwibit {

// Tells the page how its realtime Enter number `number` (counted from 1 in
// the order it posted them) ended: `taken` when the phone took the key or
// may have, so the message stays sent; false when it certainly did not, so
// the page takes the message's text back.
std::string returnSettledScript(std::uint64_t number, bool taken);

// Tells the page how its read number `number` (取回, or realtime mode
// beginning; counted from 1 in the order it posted them) ended:
// textRead(number, phone, page) with the phone's text and the text the page
// is to show, or, from the first form, with two nulls when nothing was read.
// Holds no "<".
std::string textReadScript(std::uint64_t number);
std::string textReadScript(std::uint64_t number, std::string_view phone, std::string_view page);

// Gives the page the phones found on the LAN, in the order given, as one
// JSON array of {"name", "address", "mark"} objects: phonesFound([...]), the
// mark as markWord writes it. The texts are HTML-safe JSON string literals
// (jsonQuote), never markup.
std::string phonesFoundScript(const std::vector<ListedPhone>& phones);

// Tells a page made again after its web process ended what the core knows of
// the one before: its mode, in realtime mode the text that the phone holds
// (which the text area then shows), and how many realtime Enters and reads
// the core has counted, which the page's numbers go on from. Holds no "<".
std::string restorePageScript(bool realtime, std::string_view text, std::uint64_t returns, std::uint64_t reads);

}  // namespace qwibit
