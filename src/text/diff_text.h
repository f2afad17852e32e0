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

}  // namespace qwibit
