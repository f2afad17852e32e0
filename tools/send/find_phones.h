// qwibit-send --find: the phones that announce themselves on the LAN.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "discovery/phone_finder.h"

namespace qwibit::send {

// Browses with `finder` for `time` and writes one line per phone found and
// not lost by then to `out`, "name<TAB>address<TAB>mark" (markWord, as
// `paired` decides), in FoundPhones' order, each field as printableText
// shows it. Returns the exit status: 0, with no lines when
// no phone was found; 1 when the finder can't start or stops on the way,
// with its error as one line on `err`.
int findPhones(PhoneFinder& finder, std::chrono::milliseconds time, const PairedPin& paired, std::FILE* out,
               std::FILE* err);

// Browses with `finder` for at most `time` for a phone announced with `pin`
// at an https address whose origin is not `origin`; that address, or
// nothing. A finder that can't start finds nothing.
std::optional<std::string> findAnnounced(PhoneFinder& finder, const std::string& pin, const std::string& origin,
                                         std::chrono::milliseconds time);

}  // namespace qwibit::send
