// diffText on any two byte strings. The oracle: the edit, applied where the
// two texts stop agreeing, turns the old text into the new one, and it keeps
// the longest common suffix out of the edit; the caret edit, applied at the
// end of the old text, turns it into the new one too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/edit_oracle.h"
#include "text/diff_text.h"
#include "text/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qwibit;
  if (size < 2) return 0;
  // Two bytes give the length of the old text; the rest is the new text.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split =
      (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8) % (rest.size() + 1);
  const std::string_view oldText = rest.substr(0, split);
  const std::string_view newText = rest.substr(split);

  const TextEdit edit = diffText(oldText, newText);
  check(isValidUtf8(edit.insertion));

  const std::u32string o = decodeUtf8(oldText);
  const std::u32string n = decodeUtf8(newText);
  const auto [p, s] = test::commonEnds(o, n);

  check(edit.deleteCount >= 0 && static_cast<std::size_t>(edit.deleteCount) == o.size() - p - s);
  check(test::applyEdit(o, p, edit) == n);

  const TextEdit atCaret = caretEdit(oldText, newText);
  check(isValidUtf8(atCaret.insertion));
  check(atCaret.deleteCount >= 0 && static_cast<std::size_t>(atCaret.deleteCount) == o.size() - p);
  check(test::applyEdit(o, p, atCaret) == n);
  return 0;
}
