#include "held_text.h"

#include "text/utf8.h"

namespace qwibit::phone {

namespace {

// Where the last code point of text[0, end) starts.
std::size_t lastCodePointStart(std::string_view text, std::size_t end) {
  // A code point is at most 4 bytes; find the start whose decoded sequence
  // ends exactly at `end`, else the last byte stands alone.
  for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    if (decodeRune(text, start).size == back) return start;
  }
  return end - 1;
}

}  // namespace

void dropLastCodePoints(std::string& text, std::uint64_t count) {
  std::size_t end = text.size();
  for (; count > 0 && end > 0; --count) end = lastCodePointStart(text, end);
  text.resize(end);
}

void applyEdit(std::string& text, const Edit& edit) {
  dropLastCodePoints(text, edit.deleteCount);
  text += edit.insert;
}

}  // namespace qwibit::phone
