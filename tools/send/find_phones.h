// qwibit-send --find: the phones that announce themselves on the LAN.
#pragma once

#include <chrono>
#include <cstdio>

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

}  // namespace qwibit::send
