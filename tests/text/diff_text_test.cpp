#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/edit_oracle.h"
#include "text/diff_text.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

TEST(DiffText, WorkedExamples) {
  struct {
    std::string oldText, newText;
    TextEdit want;
  } cases[] = {
      {"", "hello", {0, "hello"}},
      {"hello", "hello world", {0, " world"}},
      {"hello world", "hello", {6, ""}},
      {"hello", "help", {2, "p"}},
      {"abc", "xyz", {3, "xyz"}},
      {"abc", "", {3, ""}},
      {"cat", "cart", {0, "r"}},
      {"abcd", "abd", {1, ""}},
      {"aa", "aaa", {0, "a"}},
      {"aaa", "aa", {1, ""}},
      {"你好", "你们好", {0, "们"}},
      {"ok\U0001F44D", "ok", {1, ""}},
      {"e\u0301", "", {2, ""}},
      {"same", "same", {0, ""}},
      {"", "", {0, ""}},
      // Suffix and prefix never overlap.
      {"abab", "ab", {2, ""}},
      {"ab", "abab", {0, "ab"}},
      // Texts that share bytes but not characters: the edit covers the
      // whole character, wherever in it the bytes start or stop agreeing.
      {"a你b", "a佢b", {1, "佢"}},                          // E4 BD A0 / E4 BD A2
      {"你z", "彠z", {1, "彠"}},                            // E4 BD A0 / E5 BD A0
      {"x\U0001F44Dy", "x\U0001F48Dy", {1, "\U0001F48D"}},  // differ in a middle byte
      {"\u00e9", "\u00e8", {1, "\u00e8"}},
      // Bytes that are not UTF-8 count one U+FFFD each, equal to a real one.
      {"\xFF", "\uFFFD", {0, ""}},
      {"a\xFF"
       "b",
       "a\xFE"
       "b",
       {0, ""}},
      {"ab", "a\xFF", {1, "\uFFFD"}},
      {"\xE4\xBD", "\xE4\xBD\xA0", {2, "你"}},
      {"你", "\xE4\xBD", {1, "\uFFFD\uFFFD"}},
      // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
      {"a", "\xE0\x80\xAF", {1, "\uFFFD\uFFFD\uFFFD"}},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", {0, ""}},
      {"x", "\xF4\x90\x80\x80\xC0\xAF", {1, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
  };
  for (const auto& c : cases) {
    const TextEdit got = diffText(c.oldText, c.newText);
    EXPECT_EQ(got.deleteCount, c.want.deleteCount) << "old: " << c.oldText << "\nnew: " << c.newText;
    EXPECT_EQ(got.insertion, c.want.insertion) << "old: " << c.oldText << "\nnew: " << c.newText;
  }
}

// What a phone holds after applying `edit` at its caret, at the end of `oldText`.
std::u32string appliedAtEnd(const std::u32string& oldText, const TextEdit& edit) {
  return test::applyEdit(oldText, oldText.size() - static_cast<std::size_t>(edit.deleteCount), edit);
}

TEST(CaretEdit, AppliedAtTheEndGivesTheNewText) {
  struct {
    const char* name;
    std::string oldText, newText;
    TextEdit want;
  } cases[] = {
      {"typing at the end", "hell", "hello", {0, "o"}},
      {"Backspace at the end", "hello", "hell", {1, ""}},
      // "abq" was sent; Backspace, "o", "q" in one pause.
      {"quick correction at the end", "abq", "aboq", {1, "oq"}},
      {"typing in the middle", "helo", "hello", {1, "lo"}},
      {"deleting in the middle", "hello", "helo", {2, "o"}},
      {"typing at the start", "hello", "Xhello", {5, "Xhello"}},
      {"a selection replaced", "one two three", "one 2 three", {9, "2 three"}},
      {"a CJK character inserted", "你好", "你们好", {1, "们好"}},
      {"an emoji replaced in the middle", "a👍b", "a🎉b", {2, "🎉b"}},
      {"a combining mark added inside", "eb", "éb", {1, "́b"}},
      {"nothing changed", "same", "same", {0, ""}},
      {"from empty", "", "abc", {0, "abc"}},
      {"to empty", "abc", "", {3, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextEdit got = caretEdit(c.oldText, c.newText);
    EXPECT_EQ(got, c.want) << got.deleteCount << " / " << got.insertion;
    EXPECT_EQ(appliedAtEnd(decodeUtf8(c.oldText), got), decodeUtf8(c.newText));
  }
}

// The edit, applied at the end of the common prefix of the old text, gives
// the new text; and it is the shortest such edit (prefix first, then suffix).
// The caret edit gives it too, applied at the end of the old text, and is
// the same edit wherever the change is at the end.
void expectRebuilds(const std::string& oldText, const std::string& newText) {
  const std::u32string o = decodeUtf8(oldText);
  const std::u32string n = decodeUtf8(newText);
  const auto [p, s] = test::commonEnds(o, n);

  const TextEdit edit = diffText(oldText, newText);
  ASSERT_TRUE(isValidUtf8(edit.insertion));
  ASSERT_GE(edit.deleteCount, 0);
  ASSERT_LE(static_cast<std::size_t>(edit.deleteCount), o.size() - p);
  EXPECT_EQ(test::applyEdit(o, p, edit), n) << "old: " << oldText << "\nnew: " << newText;
  EXPECT_EQ(static_cast<std::size_t>(edit.deleteCount), o.size() - p - s) << "old: " << oldText << "\nnew: " << newText;

  const TextEdit atCaret = caretEdit(oldText, newText);
  ASSERT_TRUE(isValidUtf8(atCaret.insertion));
  EXPECT_EQ(static_cast<std::size_t>(atCaret.deleteCount), o.size() - p) << "old: " << oldText << "\nnew: " << newText;
  EXPECT_EQ(appliedAtEnd(o, atCaret), n) << "old: " << oldText << "\nnew: " << newText;
  if (s == 0) {
    EXPECT_EQ(atCaret, edit);
  }
}

TEST(DiffText, EditRebuildsTheNewText) {
  const std::vector<std::vector<std::string>> alphabets = {
      {"a", "b", "c"},
      {"你", "好", "们", "佢", "彠"},
      {"\U0001F44D", "\U0001F48D", "\U0001F389", "\u200D", "\uFE0F"},
      {"a", "\u00e9", "e", "\u0301", "你", "\U0001F44D"},
      {"a", "\xFF", "\xE4\xBD", "\xBD", "\uFFFD", "你"},  // not UTF-8 throughout
  };
  std::mt19937 rng(20240611);
  for (const auto& alphabet : alphabets) {
    auto randomText = [&](std::size_t maxLen) {
      std::string s;
      const std::size_t len = std::uniform_int_distribution<std::size_t>(0, maxLen)(rng);
      for (std::size_t i = 0; i < len; ++i) {
        s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
      }
      return s;
    };
    for (int i = 0; i < 4000; ++i) {
      const std::size_t maxLen = i % 4 < 2 ? 12 : 60;
      const std::string oldText = randomText(maxLen);
      std::string newText;
      if (i % 2 == 0) {
        newText = randomText(maxLen);
      } else {
        // A typing-like change: replace a random byte range of the old text.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, oldText.size())(rng);
        const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, oldText.size() - at)(rng);
        newText = oldText.substr(0, at) + randomText(3) + oldText.substr(at + cut);
      }
      expectRebuilds(oldText, newText);
      if (HasFailure()) return;
    }
  }
}

TEST(DiffText, LongTexts) {
  std::string base;
  for (int i = 0; i < 50000; ++i) base += (i % 3 == 0) ? "你好" : "ab\U0001F44D";
  std::size_t mid = base.size() / 2;
  while ((static_cast<unsigned char>(base[mid]) & 0xC0) == 0x80) ++mid;
  std::string changed = base;
  changed.insert(mid, "X\u00e9");
  expectRebuilds(base, changed);
  expectRebuilds(changed, base);
  std::size_t inside = mid;
  while ((static_cast<unsigned char>(base[inside]) & 0xC0) != 0x80) ++inside;
  std::string broken = base;
  broken.insert(inside, "X");  // inside a character: no longer UTF-8
  ASSERT_FALSE(isValidUtf8(broken));
  expectRebuilds(base, broken);
  expectRebuilds(broken, base);
  expectRebuilds(base, base + "!");
  expectRebuilds("", base);
}

}  // namespace
}  // namespace qwibit
