// qwibit-send's reading of its arguments, without running it.
#include "send_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qwibit::send {
namespace {

TEST(SendOptions, WordsAndOptionsInAnyOrder) {
  struct {
    std::vector<std::string_view> args;
    // Unset and empty differ here: no arguments leave text unset, while one empty argument sets it
    // to "".
    std::optional<std::string> text, to;
    bool pressReturn;
  } cases[] = {
      {{}, {}, {}, false},
      {{"a", "b  c"}, "a b  c", {}, false},
      {{"hi", "--to", "10.0.0.2", "there", "--return"}, "hi there", "10.0.0.2", true},
      {{"--to=h:5050", "x"}, "x", "h:5050", false},
      // A value is the next argument whatever it looks like.
      {{"--to", "--return"}, {}, "--return", false},
      // "-" is a word; after "--" every argument is one.
      {{"-", "--", "--return", "-x", "--"}, "- --return -x --", {}, false},
      {{""}, "", {}, false},
  };
  for (const auto& c : cases) {
    const auto got = parseSendOptions(c.args);
    // Stops the test on a refusal, because the checks below read through got, which then holds an
    // error and no options.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->to, c.to);
    EXPECT_EQ(got->pressReturn, c.pressReturn);
  }
  EXPECT_EQ(parseSendOptions({"--delete", "3"})->deleteCount, 3);
  EXPECT_TRUE(parseSendOptions({"--clear"})->clear);
}

// Decimal seconds become whole milliseconds with further digits dropped, but a positive time never
// drops to zero: 0.0001 gives 1 ms. With no number the time is 2000 ms.
TEST(SendOptions, FindBrowsesForSecondsOrTwo) {
  using std::chrono::milliseconds;
  struct {
    std::vector<std::string_view> args;
    milliseconds time;
  } cases[] = {
      {{"--find"}, milliseconds(2000)},
      {{"--find", "5"}, milliseconds(5000)},
      {{"5", "--find"}, milliseconds(5000)},
      {{"--find", "0.25"}, milliseconds(250)},
      {{"--find", "0.0001"}, milliseconds(1)},
      {{"--find", "600"}, milliseconds(600000)},
      {{"--find", "600.000"}, milliseconds(600000)},
      {{"--find", "1.9999"}, milliseconds(1999)},  // cut, not rounded
      {{"--find", "007.5"}, milliseconds(7500)},
      {{"--find", "0.001"}, milliseconds(1)},
  };
  for (const auto& c : cases) {
    const auto got = parseSendOptions(c.args);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->find, c.time) << c.args.back();
    // The number may come before --find, like a plain word, so this checks that it was taken as
    // the time and not also kept as text.
    EXPECT_FALSE(got->text);
  }
  // Without --find the time stays unset; the two-second default belongs to the option alone.
  EXPECT_FALSE(parseSendOptions({"x"})->find);
}

// The 600-second limit applies to the number as written, before digits are cut: 600.0001 would cut
// to 600000 ms yet is refused, while 600.000 passes. Likewise -h does not end the reading, so the
// -x after it is still reported.
TEST(SendOptions, RefusesWithOneLine) {
  struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "未知选项: --bogus"},
      {{"--ret"}, "未知选项: --ret"},  // no abbreviations
      {{"-h", "-x"}, "未知选项: -x"},
      {{"--to"}, "--to 需要一个值"},
      {{"--clear=1"}, "--clear 不带值"},
      {{"--delete", "0"}, "--delete 需要一个正整数，不是 \"0\""},
      {{"--delete", "2", "x"}, "--delete、--clear 和要发送的文字只能选一个"},
      {{"--clear", "--return"}, "--return 只能和文字一起用"},
      {{"--find", "0"}, "--find 需要一个不超过 600 的正数秒数，不是 \"0\""},
      {{"--find", "600.5"}, "--find 需要一个不超过 600 的正数秒数，不是 \"600.5\""},
      {{"--find", "600.0001"}, "--find 需要一个不超过 600 的正数秒数，不是 \"600.0001\""},
      {{"--find", "0.000"}, "--find 需要一个不超过 600 的正数秒数，不是 \"0.000\""},
      {{"--find", "601"}, "--find 需要一个不超过 600 的正数秒数，不是 \"601\""},
      // Past what 64 bits hold: refused, not wrapped round to a small time.
      {{"--find", "18446744073709551617"}, "--find 需要一个不超过 600 的正数秒数，不是 \"18446744073709551617\""},
      {{"--find", "-1"}, "未知选项: -1"},
      {{"--find", "1e3"}, "--find 需要一个不超过 600 的正数秒数，不是 \"1e3\""},
      {{"--find", ".5"}, "--find 需要一个不超过 600 的正数秒数，不是 \".5\""},
      {{"--find", "1", "2"}, "--find 只能单独使用，后面可以跟一个秒数"},
      {{"--find", "--to", "x"}, "--find 只能单独使用，后面可以跟一个秒数"},
      {{"--find=3"}, "--find 不带值"},
  };
  for (const auto& c : cases) {
    const auto got = parseSendOptions(c.args);
    // An accepted case has no error to read, so the test stops here and prints the message it
    // expected.
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().text, c.error);
  }
}

}  // namespace
}  // namespace qwibit::send
