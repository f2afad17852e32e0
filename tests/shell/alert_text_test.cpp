#include <gtest/gtest.h>

#include "shell/alert_text.h"

namespace qwibit {
namespace {

TEST(AlertText, TitleAndMessageRules) {
  struct Case {
    const char* input;
    const char* title;
    const char* message;
  } cases[] = {
      {nullptr, "提示", ""},
      {"", "", ""},
      {"Qwibit键盘", "Qwibit键盘", "Qwibit键盘"},
      {"连接失败: dial tcp 127.0.0.1:1", "连接失败: dial tcp 127.0.0.1:1", "连接失败: dial tcp 127.0.0.1:1"},
      // A reply cut inside a multi-byte character: one U+FFFD per byte left.
      {"POST /insert failed: 500 \xe4\xb8", "POST /insert failed: 500 \uFFFD\uFFFD",
       "POST /insert failed: 500 \uFFFD\uFFFD"},
      {"\xff", "\uFFFD", "\uFFFD"},
      // Overlong "/", an encoded surrogate and a value above U+10FFFF.
      {"\xc0\xaf", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      {"a\xf4\x90\x80\x80"
       "b",
       "a\uFFFD\uFFFD\uFFFD\uFFFDb", "a\uFFFD\uFFFD\uFFFD\uFFFDb"},
      {"emoji 😀 and U+FFFD \xef\xbf\xbd", "emoji 😀 and U+FFFD \xef\xbf\xbd", "emoji 😀 and U+FFFD \xef\xbf\xbd"},
      // The text ends at its NUL; what follows is never looked at.
      {"前\0\xff后", "前", "前"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input ? c.input : "(null)");
    EXPECT_EQ(alertTitle(c.input), c.title);
    EXPECT_EQ(alertMessage(c.input), c.message);
  }
}

TEST(AlertText, LineForStderrHasNoControlCharacters) {
  struct {
    const char* title;
    const char* message;
    const char* line;
  } cases[] = {
      {"Qwibit键盘", "连接失败", "Qwibit键盘: 连接失败"},
      {nullptr, nullptr, "提示: "},
      {"Qwibit键盘", "POST /input failed: 503 busy\n", "Qwibit键盘: POST /input failed: 503 busy\\u000a"},
      {"t", "a\nb\tc\r", "t: a\\u000ab\\u0009c\\u000d"},
      // ESC and OSC sequences, DEL and the C1 CSI: a terminal acts on none.
      {"t", "\x1b[2J\x1b]0;x\x07\x7f\u009b", "t: \\u001b[2J\\u001b]0;x\\u0007\\u007f\\u009b"},
      {"t", "\xff", "t: \uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(alertLine(c.title, c.message), c.line) << (c.message ? c.message : "");
}

}  // namespace
}  // namespace qwibit
