// The realtime text mirror: for each device address the text last reported
// for it, so that realtime input travels to the phone as edits.
//
// The mirror is one map behind one lock, made empty during static
// initialisation and never destroyed (detached tasks may still use it while
// the process exits). Entries are keyed by the address exactly as given, are
// only added or replaced, and are never rolled back when a request fails.
// Every function here may be called from many threads at once; the lock is
// held for a lookup, a diff and a store, never across a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

// The edit that turns one text into another: after their longest common
// prefix, delete `deleteCount` code points and put `insertion` in their place.
struct TextEdit {
  std::int64_t deleteCount = 0;
  std::string insertion;  // valid UTF-8

  bool operator==(const TextEdit&) const = default;
};

// The edit from `oldText` to `newText`, counted in code points, with the
// common suffix (after the prefix) left out. A byte that is not valid UTF-8
// counts as one U+FFFD. Linear in the lengths of the texts; pure.
TextEdit diffText(std::string_view oldText, std::string_view newText);

// Sets the mirror entry of `address` to `text`.
void setRealtimeText(std::string_view address, std::string_view text);

// POST "/delete" with "count" = count (a count of 0 or less sends 1).
Status postDelete(std::string_view address, std::int64_t count);

// The "realtime" action: diffs `text` against the entry and stores it, then
// sends the edit to "/input"; nothing is sent when the text is unchanged.
Status postRealtime(std::string_view address, std::string_view text);

// The "realtimeDelete" action: the entry becomes empty, then one deletion.
Status postRealtimeDelete(std::string_view address);

// The "delete" action: the entry becomes `text`, then postDelete(count).
Status postDeleteSync(std::string_view address, std::int64_t count, std::string_view text);

// The "clear" action: the entry becomes `text`, then two deletions of 200,
// the second only after the first succeeded; the first error is returned.
Status postClear(std::string_view address, std::string_view text);

}  // namespace qwibit
