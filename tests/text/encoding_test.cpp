#include <gtest/gtest.h>

#include <string>

#include "text/encoding.h"

namespace qwibit {
namespace {

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},  // the two alphabet characters beyond the alphanumerics
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
}

TEST(Base64, RejectsAnythingButStrictPaddedStandardForm) {
  struct {
    const char* input;
    int byte;  // the offset the error names
  } cases[] = {
      {"Zg", 0},                      // a group cut short
      {"Zm9vYg", 4},                  // the last group cut short
      {"Zg=", 3},                     // one "=" missing
      {"Z===", 1},                    // padding after a single character
      {"====", 0},     {"Zg=a", 2},   // "=" followed by data
      {"Zg==Zg==", 4},                // data after the padding
      {"Zm9v!", 4},    {"Zm 9v", 2},  // no white space
      {"Zm9v\n", 4},                  // not even a trailing line feed
      {"Zm9v_-==", 4},                // URL-safe alphabet
      {"Zh==", 2},                    // unused bits set
      {"Zm9=", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = base64Decode(c.input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, "illegal base64 data at input byte " + std::to_string(c.byte));
  }
}

TEST(Base64Url, UsesTheUrlAlphabetWithoutPadding) {
  struct {
    Bytes bytes;
    const char* encoded;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xfb, 0xff}, "-_8"},
      {{0xfb, 0xef, 0xbe}, "----"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64UrlEncode(c.bytes), c.encoded);
    auto decoded = base64UrlDecode(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, c.bytes);
  }
  struct {
    const char* input;
    int byte;
  } bad[] = {
      {"Zg==", 2},   // padding
      {"+/8", 0},    // the standard alphabet
      {"Zm9vY", 4},  // one character over
      {"Zh", 2},     // unused bits set
      {"Zm 9", 2},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    auto decoded = base64UrlDecode(c.input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, "illegal base64 data at input byte " + std::to_string(c.byte));
  }
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexEncode(bytes), "000fa5ff");
  EXPECT_EQ(hexDecode("000fa5ff"), bytes);
  EXPECT_EQ(hexDecode("000FA5FF"), bytes);
  EXPECT_EQ(hexDecode(""), Bytes{});
  for (const char* bad : {"0", "0g", "zz", " 00", "00 ", "0x00"}) {
    EXPECT_FALSE(hexDecode(bad)) << bad;
  }
}

}  // namespace
}  // namespace qwibit
