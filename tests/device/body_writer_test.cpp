/*
 * Checks encodeBody byte for byte: a map of fields goes in, and JSON with sorted names and no
 * added spaces must come out. Text stays raw UTF-8 except for quotes, backslashes, control
 * characters, <, >, & and the two line separators. Integers are written without quotes, while a
 * number given as text, such as "1700000000", keeps them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "device/body_writer.h"

namespace qwibit {
namespace {

TEST(EncodeBody, LiteralBytes) {
  struct {
    const char* note;
    // Names sort by their raw bytes, before escaping: "<" (0x3C) comes ahead of "Z" (0x5A), though
    // its escaped form starts with a backslash (0x5C) and would come after.
    FieldMap fields;
    std::string want;
  } cases[] = {
      {"empty", {}, "{}"},
      {"html-safe", {{"text", "a<b>&c"}}, R"({"text":"a\u003cb\u003e\u0026c"})"},
      {"line feed and controls", {{"text", "1\n2\t3\r\b\f\x01\x1f"}}, R"({"text":"1\n2\t3\r\b\f\u0001\u001f"})"},
      {"quote, backslash, slash", {{"text", R"(say "hi" \ / )"}}, R"({"text":"say \"hi\" \\ / "})"},
      {"Chinese raw", {{"text", "你好，世界"}}, R"({"text":"你好，世界"})"},
      {"line separators escaped", {{"text", "a\u2028b\u2029c"}}, R"({"text":"a\u2028b\u2029c"})"},
      {"invalid UTF-8",
       {{"text",
         "a\xFF"
         "b\xE4\xBD"}},
       R"({"text":"a\ufffdb\ufffd\ufffd"})"},
      {"NUL inside", {{"text", std::string("a\0b", 3)}}, R"({"text":"a\u0000b"})"},
      {"numbers plain", {{"count", std::int64_t{200}}, {"delete", std::int64_t{0}}}, R"({"count":200,"delete":0})"},
      {"negative and extreme",
       {{"a", std::int64_t{-7}}, {"b", INT64_MIN}, {"c", INT64_MAX}},
       R"({"a":-7,"b":-9223372036854775808,"c":9223372036854775807})"},
      {"ts stays a string", {{"ts", "1700000000"}}, R"({"ts":"1700000000"})"},
      {"empty text", {{"insert", ""}}, R"({"insert":""})"},
      {"insert endpoint order",
       {{"ts", "1"}, {"text", "x"}, {"sig", "S"}, {"nonce", "N"}, {"keyId", "desktop-v1"}},
       R"({"keyId":"desktop-v1","nonce":"N","sig":"S","text":"x","ts":"1"})"},
      {"input endpoint order",
       {{"ts", "1"}, {"sig", "S"}, {"nonce", "N"}, {"keyId", "k"}, {"insert", "好"}, {"delete", std::int64_t{2}}},
       R"({"delete":2,"insert":"好","keyId":"k","nonce":"N","sig":"S","ts":"1"})"},
      {"delete endpoint order",
       {{"ts", "1"}, {"sig", "S+/="}, {"nonce", "N"}, {"keyId", "k"}, {"count", std::int64_t{1}}},
       R"({"count":1,"keyId":"k","nonce":"N","sig":"S+/=","ts":"1"})"},
      {"names in byte order, escaped too",
       {{"\xC3\xA9", "3"}, {"a", "2"}, {"Z", "1"}, {"<", "0"}},
       R"({"\u003c":"0","Z":"1","a":"2","é":"3"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeBody(c.fields), c.want) << c.note;
}

}  // namespace
}  // namespace qwibit
