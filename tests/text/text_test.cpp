#include <gtest/gtest.h>

#include <string>

#include "text/json_escape.h"
#include "text/printable_text.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  192.168.1.10 \n", "192.168.1.10"},
      {"\u3000192.168.1.10\u3000", "192.168.1.10"},  // ideographic space
      {"\xC2\x85"
       "a b\xC2\xA0",
       "a b"},  // U+0085, U+00A0; inner blank stays
      {"\u2028\u2029\u202F\u205F\u1680x\u2000\u200A", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      {" \xFF ", "\xFF"},                  // invalid bytes stay
      {"\xE3\x80", "\xE3\x80"},            // a cut U+3000 is not a space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << "input: " << c.in;
}

TEST(Utf8, InvalidBytesDecodeOneByOneAsReplacement) {
  struct {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"a\xE4\xBD\xA0", U"a\u4F60"},
      {"\xF0\x9F\x91\x8D", U"\U0001F44D"},
      {"\xE4\xBD", U"\uFFFD\uFFFD"},                      // cut sequence: each byte alone
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF"
       "a",
       U"\uFFFDa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8(c.in), c.want) << "input: " << c.in;
    EXPECT_EQ(isValidUtf8(c.in), c.want.find(U'\uFFFD') == std::u32string::npos) << c.in;
    EXPECT_EQ(toValidUtf8(c.in), encodeUtf8(c.want)) << c.in;
    EXPECT_EQ(codePointCount(c.in), c.want.size()) << c.in;
    // Cut anywhere, the first code points decode to the start of the same runes.
    for (std::size_t n = 0; n <= c.want.size() + 1; ++n) {
      EXPECT_EQ(decodeUtf8(firstCodePoints(c.in, n)), c.want.substr(0, n)) << c.in << " cut at " << n;
    }
  }
  EXPECT_EQ(encodeUtf8(U"a\u4F60\U0001F44D"), "a\xE4\xBD\xA0\xF0\x9F\x91\x8D");
  // A U+FFFD that was in the text is kept as it is, and NUL is a character.
  EXPECT_EQ(toValidUtf8(std::string("\xEF\xBF\xBD\0\xFF", 5)), std::string("\xEF\xBF\xBD\0\xEF\xBF\xBD", 7));
}

TEST(PrintableText, LeavesNoControlOrInvalidByte) {
  struct {
    std::string in, want;
  } cases[] = {
      {"POST /insert failed: 401 bad signature", "POST /insert failed: 401 bad signature"},
      {"你好 👍🏽 \\ \u00e9", "你好 👍🏽 \\ \u00e9"},       // a backslash already there stays
      {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},  // clear screen, window title
      {"\x1b]52;c;aGk=\x1b\\", "\\u001b]52;c;aGk=\\u001b\\"},           // clipboard write, ST
      {std::string("a\0b\tc\r\nd", 8), "a\\u0000b\\u0009c\\u000d\\u000ad"},
      {"\x7f", "\\u007f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // CSI as a C1 character
      {"\x9b"
       "31m",
       "\uFFFD"
       "31m"},                       // CSI as a lone byte
      {"\xe4\xbd", "\uFFFD\uFFFD"},  // a character cut short
      {"\xc2\xa0", "\xc2\xa0"},      // U+00A0 is past the C1 range
      // Bidirectional formatting: "desk\u202etop" would show as "deskpot".
      {"desk\u202etop", "desk\\u202etop"},
      {"\u200e\u200f|\u202a\u202b\u202c\u202d\u202e|\u2066\u2067\u2068\u2069",
       "\\u200e\\u200f|\\u202a\\u202b\\u202c\\u202d\\u202e|\\u2066\\u2067\\u2068\\u2069"},
      {"\u061c", "\\u061c"},  // Arabic letter mark, the last Bidi_Control
      // Characters that show as nothing, or end a line, would let one name
      // pass for another: "Lei\u200bPhone" looks like "LeiPhone".
      {"Lei\u200bPhone", "Lei\\u200bPhone"},
      {"\u00ad|\u200b\u200c\u200d|\u2028\u2029|\u2060\u2061\u2062\u2063\u2064|\ufeff",
       "\\u00ad|\\u200b\\u200c\\u200d|\\u2028\\u2029|\\u2060\\u2061\\u2062\\u2063\\u2064|\\ufeff"},
      // Their neighbours stay: visible signs and spaces, U+2065 (unassigned),
      // the deprecated U+206A, Arabic letters (whose order the terminal sets
      // itself).
      {"\u00ac\u00ae\u061b\u061d\u200a\u2010\u2027\u205f\u2065\u206a\u3000",
       "\u00ac\u00ae\u061b\u061d\u200a\u2010\u2027\u205f\u2065\u206a\u3000"},
      {"\u0645\u0631\u062d\u0628\u0627", "\u0645\u0631\u062d\u0628\u0627"},
  };
  for (const auto& c : cases) EXPECT_EQ(printableText(c.in), c.want) << "input: " << c.in;
}

TEST(JsonQuote, EscapesHtmlSafely) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"192.168.1.10", R"("192.168.1.10")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"</script>&", R"("\u003c/script\u003e\u0026")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\xFF\xE4\xBD"
       "b",
       R"("a\ufffd\ufffd\ufffdb")"},
      {"/ 你好 \U0001F44D \x7F", "\"/ 你好 \U0001F44D \x7F\""},  // raw, "/" unescaped
  };
  for (const auto& c : cases) EXPECT_EQ(jsonQuote(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace qwibit
