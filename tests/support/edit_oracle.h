// The plain reference that diffText is checked against, by the unit tests and
// the fuzz target: where two texts stop agreeing, and an edit applied there.
#pragma once

#include <cstddef>
#include <string>

#include "text/diff_text.h"
#include "text/utf8.h"

namespace qwibit::test {

// Code points the two texts share at the start, and after that at the end.
struct CommonEnds {
  std::size_t prefix = 0, suffix = 0;
};

inline CommonEnds commonEnds(const std::u32string& a, const std::u32string& b) {
  CommonEnds e;
  while (e.prefix < a.size() && e.prefix < b.size() && a[e.prefix] == b[e.prefix]) ++e.prefix;
  while (e.suffix < a.size() - e.prefix && e.suffix < b.size() - e.prefix &&
         a[a.size() - 1 - e.suffix] == b[b.size() - 1 - e.suffix]) {
    ++e.suffix;
  }
  return e;
}

// `oldText` with `edit` applied at code point `at`; the caller keeps the
// deletion within the text.
inline std::u32string applyEdit(const std::u32string& oldText, std::size_t at, const TextEdit& edit) {
  return oldText.substr(0, at) + decodeUtf8(edit.insertion) +
         oldText.substr(at + static_cast<std::size_t>(edit.deleteCount));
}

}  // namespace qwibit::test
