/*
 * Checks how the text of one UI message becomes either a uiAction with its Action, IP and Text or
 * an error. Two table tests drive readUIAction over small inputs, one for texts it accepts and one
 * for texts it refuses; two more push nesting depth and length. Calls share no state, so rows may
 * be added or reordered freely. Error texts are compared in full, and some of the same wordings
 * are expected by the dispatch and keyboard tests, so rewording one means changing it there too.
 */
#include <gtest/gtest.h>

#include <string>

#include "actions/message_reader.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

using namespace std::string_literals;

TEST(MessageReader, ReadsTheThreeFields) {
  struct {
    // A std::string because rows hold raw bytes that need not be UTF-8. Where a hex digit follows
    // \xFF the literal is split in two, since C++ would otherwise read the digit as part of the
    // escape.
    std::string json;
    // Listed as Action, IP, Text, whatever order the JSON has. A field the message does not name
    // is expected to be empty.
    uiAction want;
  } cases[] = {
      {R"({"action":"insert","ip":"192.168.1.10","text":"hi"})", {"insert", "192.168.1.10", "hi"}},
      {R"({"text":"t","ip":"i","action":"a"})", {"a", "i", "t"}},
      {" \t\r\n{ \"action\" : \"a\" } \n", {"a", "", ""}},
      {"{}", {}},
      {"null", {}},
      {" null\n", {}},
      // Unknown members of every kind are skipped.
      {R"({"x":{"a":[1,-2.5e+3,{"b":null}],"c":true},"action":"a","y":[],"z":false,"w":"s","v":0})", {"a", "", ""}},
      // Names: exact, else ASCII case-insensitive; escapes decoded first.
      {R"({"ACTION":"a","Ip":"i","TEXT":"t"})", {"a", "i", "t"}},
      {R"({"aCtIoN":"a","iP":"i","tExt":"t"})", {"a", "i", "t"}},
      {R"({"\u0061ction":"a","\u0049P":"i"})", {"a", "i", ""}},
      {R"({"actions":"x","ip ":"x","tex":"x","":"x"})", {}},
      {"{\"\xC4\xB1p\":\"x\"}", {}},  // dotless i is not an ASCII letter
      {"{\"te\xFFxt\":\"x\"}", {}},
      // The last occurrence wins, whichever spelling it has.
      {R"({"action":"a","action":"b"})", {"b", "", ""}},
      {R"({"ACTION":"a","action":"b"})", {"b", "", ""}},
      {R"({"action":"a","ACTION":"b"})", {"b", "", ""}},
      // null leaves the field as it was.
      {R"({"action":"insert","text":null,"extra":1})", {"insert", "", ""}},
      {R"({"text":"a","text":null})", {"", "", "a"}},
      // Escapes.
      {R"({"text":"\"\\\/\b\f\n\r\t"})", {"", "", "\"\\/\b\f\n\r\t"}},
      {R"({"text":"\u00e9\u4F60\ud83d\udc4d\u0000"})", {"", "", "\u00e9\u4F60\U0001F44D\0"s}},
      // Unpaired surrogate escapes become U+FFFD; the next escape stands alone.
      {R"({"text":"\ud800"})", {"", "", "\uFFFD"}},
      {R"({"text":"\udc00x"})", {"", "", "\uFFFDx"}},
      {R"({"text":"\ud800\ud800"})", {"", "", "\uFFFD\uFFFD"}},
      {R"({"text":"\ud800\ud83d\udc4d"})", {"", "", "\uFFFD\U0001F44D"}},
      {R"({"text":"\ud800\u0041"})", {"", "", "\uFFFDA"}},
      {R"({"text":"\udc00\ud800"})", {"", "", "\uFFFD\uFFFD"}},
      // Raw bytes: valid UTF-8 stays, each invalid byte becomes U+FFFD.
      {"{\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD \xEF\xBF\xBD\"}", {"", "", "你好 \uFFFD"}},
      {"{\"text\":\"a\xFF"
       "b\"}",
       {"", "", "a\uFFFDb"}},
      {"{\"text\":\"\xE4\xBD\"}", {"", "", "\uFFFD\uFFFD"}},
      {"{\"text\":\"\xC0\xAF\"}", {"", "", "\uFFFD\uFFFD"}},
      {"{\"text\":\"\xED\xA0\x80\"}", {"", "", "\uFFFD\uFFFD\uFFFD"}},
      {"{\"text\":\"\xE0\x80\xAF\xF4\x90\x80\x80\"}", {"", "", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
      {"{\"ip\":\"\x7F\"}", {"", "\x7F", ""}},
      // Invalid bytes in skipped strings are fine too.
      {"{\"x\":\"\xFF\",\"action\":\"a\"}", {"a", "", ""}},
  };
  for (const auto& c : cases) {
    const Result<uiAction> got = readUIAction(c.json);
    // Must be an ASSERT, because the lines below read through got. The error text is only
    // evaluated when the check fails, which is the only time there is one.
    ASSERT_TRUE(got.has_value()) << "input: " << c.json << "\nerror: " << got.error().text;
    EXPECT_EQ(got->Action, c.want.Action) << "input: " << c.json;
    EXPECT_EQ(got->IP, c.want.IP) << "input: " << c.json;
    EXPECT_EQ(got->Text, c.want.Text) << "input: " << c.json;
  }
}

// Covers the refused side. With several members of a wrong kind the first one in the text is
// reported, so ip is named for {"ip":1,"text":false}, and a later good value does not make up for
// an earlier bad one. The member is named as the message spelled it, hence "TEXT".
TEST(MessageReader, RejectsMalformedTextAndOtherKinds) {
  struct {
    // Needs a length of its own: two rows contain a NUL byte, which would end a plain C string
    // early. Those rows use the s suffix for the same reason.
    std::string json;
    std::string want;
  } cases[] = {
      {"", "invalid JSON: unexpected end of input"},
      {"  \n", "invalid JSON: unexpected end of input"},
      {"{", "invalid JSON: unexpected end of input"},
      {R"({"text":"abc)", "invalid JSON: unexpected end of input in a string"},
      {"x", "invalid JSON: unexpected character 'x' at offset 0"},
      {"{'a':1}", "invalid JSON: unexpected character ''' at offset 1"},
      {R"({"a":1,})", "invalid JSON: unexpected character '}' at offset 7"},
      {R"({"a" 1})", "invalid JSON: unexpected character '1' at offset 5"},
      {R"({"a":1 "b":2})", "invalid JSON: unexpected character '\"' at offset 7"},
      {R"({"a":[1 2]})", "invalid JSON: unexpected character '2' at offset 8"},
      {R"({"a":[1,]})", "invalid JSON: unexpected character ']' at offset 8"},
      {R"({"a":{"b"}})", "invalid JSON: unexpected character '}' at offset 9"},
      {R"({"a":{1:2}})", "invalid JSON: unexpected character '1' at offset 6"},
      {R"({"a":[}])", "invalid JSON: unexpected character '}' at offset 6"},
      {R"({"a":01})", "invalid JSON: unexpected character '1' at offset 6"},
      {R"({"a":-})", "invalid JSON: unexpected character '}' at offset 6"},
      {R"({"a":1.})", "invalid JSON: unexpected character '}' at offset 7"},
      {R"({"a":1e+})", "invalid JSON: unexpected character '}' at offset 8"},
      {R"({"a":+1})", "invalid JSON: unexpected character '+' at offset 5"},
      {R"({"a":NaN})", "invalid JSON: unexpected character 'N' at offset 5"},
      {R"({"a":tru})", "invalid JSON: unexpected character '}' at offset 8"},
      {R"({"text":nul})", "invalid JSON: unexpected character '}' at offset 11"},
      {"nul", "invalid JSON: unexpected end of input"},
      {"\xEF\xBB\xBF{}", "invalid JSON: unexpected byte 0xef at offset 0"},
      // Trailing garbage.
      {R"({"action":"insert"} x)", "invalid JSON: unexpected character 'x' after the top-level value at offset 20"},
      {"{}{}", "invalid JSON: unexpected character '{' after the top-level value at offset 2"},
      {"null\xFF", "invalid JSON: unexpected byte 0xff after the top-level value at offset 4"},
      {"{}\0"s, "invalid JSON: unexpected byte 0x00 after the top-level value at offset 2"},
      // Inside strings: raw control characters and bad escapes.
      {"{\"text\":\"a\nb\"}", "invalid JSON: byte 0x0a (a control character) in a string at offset 10"},
      {"{\"text\":\"a\0\"}"s, "invalid JSON: byte 0x00 (a control character) in a string at offset 10"},
      {R"({"text":"\x"})", "invalid JSON: invalid escape with character 'x' at offset 9"},
      {R"({"text":"\u12"})", "invalid JSON: invalid \\u escape at offset 9"},
      {R"({"text":"\u12G4"})", "invalid JSON: invalid \\u escape at offset 9"},
      {R"({"te\q":"a"})", "invalid JSON: invalid escape with character 'q' at offset 4"},
      // A field of another kind fails the whole message.
      {R"({"action":"insert","text":5})", R"(json: member "text" must be a string or null, not a number)"},
      {R"({"TEXT":true})", R"(json: member "TEXT" must be a string or null, not a boolean)"},
      {R"({"ip":{}})", R"(json: member "ip" must be a string or null, not an object)"},
      {R"({"action":["insert"]})", R"(json: member "action" must be a string or null, not an array)"},
      {R"({"text":5,"text":"a"})", R"(json: member "text" must be a string or null, not a number)"},
      {R"({"ip":1,"text":false})", R"(json: member "ip" must be a string or null, not a number)"},
      // So does a top level other than an object or null.
      {"5", "json: a UI action message must be an object or null, not a number"},
      {R"("insert")", "json: a UI action message must be an object or null, not a string"},
      {"[]", "json: a UI action message must be an object or null, not an array"},
      {"false", "json: a UI action message must be an object or null, not a boolean"},
      // A malformed text is reported as such, not as a kind error.
      {R"({"text":5,)", "invalid JSON: unexpected end of input"},
      {"[1,]", "invalid JSON: unexpected character ']' at offset 3"},
      {"5 5", "invalid JSON: unexpected character '5' after the top-level value at offset 2"},
  };
  for (const auto& c : cases) {
    const Result<uiAction> got = readUIAction(c.json);
    ASSERT_FALSE(got.has_value()) << "input: " << c.json;
    EXPECT_EQ(got.error().text, c.want) << "input: " << c.json;
    // Must hold even when the input is not UTF-8. A stray byte is therefore spelled in hex, as in
    // 0xff, and not copied into the message.
    EXPECT_TRUE(isValidUtf8(got.error().text)) << "input: " << c.json;
  }
}

// Pins the limit from both sides with inputs one array apart. The arrays sit in an unknown member,
// so skipped values count towards the depth as well.
TEST(MessageReader, NestingIsLimitedLikeGo) {
  // The message object is one level; 9,999 arrays inside it make 10,000.
  auto nested = [](std::size_t arrays) {
    // The text before the first bracket is 18 bytes long, so array number n opens at offset 17 +
    // n. The error offset expected below depends on this prefix.
    return R"({"action":"a","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  const Result<uiAction> deep = readUIAction(nested(9999));
  ASSERT_TRUE(deep.has_value()) << deep.error().text;
  // The action comes before the deep member and must survive the skipping of it.
  EXPECT_EQ(deep->Action, "a");

  const Result<uiAction> deeper = readUIAction(nested(10000));
  ASSERT_FALSE(deeper.has_value());
  // The 10,000th array would be level 10,001, and its bracket is at 17 + 10,000 = 10,017. The
  // error points at the bracket that goes too deep, not at the end of the text.
  EXPECT_EQ(deeper.error().text, "invalid JSON: nesting deeper than 10000 levels at offset 10017");

  // Far deeper input is refused without exhausting a small thread stack.
  EXPECT_FALSE(readUIAction(std::string(1'000'000, '[')).has_value());
}

TEST(MessageReader, LongTextsStayWhole) {
  std::string text;
  // Each round adds 20 bytes, with characters of one, three and four bytes, for 400,000 bytes in
  // all.
  for (int i = 0; i < 20000; ++i) text += "你好, world! \U0001F44D ";
  // The text can be pasted in unescaped because it has no quote, backslash or control character.
  // Keep it so when changing it.
  const Result<uiAction> got = readUIAction(R"({"action":"realtime","text":")" + text + "\"}");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->Text, text);
}

}  // namespace
}  // namespace qwibit
