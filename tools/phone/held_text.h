// The text that the phone holds, and the one edit every endpoint makes on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qwibit::phone {

// Remove `deleteCount` code points from the end, then append `insert`.
struct Edit {
  std::uint64_t deleteCount = 0;
  std::string insert;
};

// Removes up to `count` code points from the end of the UTF-8 text `text`
// (all of it when it has fewer). A byte that is not part of valid UTF-8
// counts as one code point of its own.
void dropLastCodePoints(std::string& text, std::uint64_t count);

// Applies `edit` to `text`.
void applyEdit(std::string& text, const Edit& edit);

}  // namespace qwibit::phone
