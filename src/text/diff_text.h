// The edit that turns one text into another, as the phone applies it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qwibit {

// After the two texts' longest common prefix, delete `deleteCount` code points
// and put `insertion` in their place.
struct TextEdit {
  std::int64_t deleteCount = 0;
  std::string insertion;  // valid UTF-8

  bool operator==(const TextEdit&) const = default;
};

// The edit from `oldText` to `newText`, counted in code points, with the
// common suffix (after the prefix) left out. A byte that is not valid UTF-8
// counts as one U+FFFD. Linear in the lengths of the texts; pure; any thread.
TextEdit diffText(std::string_view oldText, std::string_view newText);

// The same edit as the phone applies it: at its caret, which stays at the end
// of the text it was sent, and with no position on the wire. Where the texts
// share a common suffix, the edit deletes back to the first difference and
// types the rest of `newText` again; a change at the end is diffText's edit.
// Same counting, cost and threading as diffText.
TextEdit caretEdit(std::string_view oldText, std::string_view newText);

}  // namespace qwibit
