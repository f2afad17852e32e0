// qwibit-send against the reference receiver on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/last_ip.h"
#include "phone/child_process.h"
#include "phone/phone_support.h"
#include "public_key.h"
#include "send_options.h"
#include "support/refusing_port.h"

namespace qwibit {
namespace {

using phone::testing::ChildProcess;
using phone::testing::RunningPhone;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs qwibit-send with `args`, standard input read from a file holding `input`.
Outcome send(const std::vector<std::string>& args, const std::string& input = "") {
  const std::string in = std::string(std::getenv("HOME")) + "/stdin.txt";
  std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
  std::vector<std::string> shellArgs = {"-c", "in=$1; shift; exec \"$0\" \"$@\" < \"$in\"", QWIBIT_SEND, in};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  ChildProcess child("/bin/sh", shellArgs);
  Outcome r;
  r.status = child.wait(std::chrono::seconds(20)).value_or(-1);
  r.err = child.err();
  return r;
}

class Send : public ::testing::Test {
 protected:
  RunningPhone phone{phone::publicKeyFromDesktopSettings().value()};
};

TEST_F(Send, TypesOnThePhone) {
  struct {
    const char* note;
    std::string before;  // the phone's text first
    std::vector<std::string> args;
    std::string input;
    std::string want;
  } cases[] = {
      {"text arguments, joined by one space", "", {"hello", "world"}, "", "hello world"},
      {"standard input, CJK and emoji, one line feed dropped", "", {}, "你好 👍🏽\n\n", "你好 👍🏽\n"},
      {"standard input kept exact otherwise", "", {}, " a\r\n b \t", " a\r\n b \t"},
      {"empty standard input sends nothing", "x", {}, "", "x"},
      {"--return after the text", "", {"--return", "hi"}, "", "hi\n"},
      {"--delete 3", "abcdef", {"--delete", "3"}, "", "abc"},
      {"--clear", "abcdef", {"--clear"}, "", ""},
  };
  for (const auto& c : cases) {
    // Brings the phone to `before` with the tool itself.
    ASSERT_EQ(send({"--to", phone.address(), "--clear"}).status, 0) << c.note;
    if (!c.before.empty()) {
      ASSERT_EQ(send({"--to", phone.address(), c.before}).status, 0) << c.note;
    }
    std::vector<std::string> args = {"--to", phone.address()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = send(args, c.input);
    EXPECT_EQ(r.status, 0) << c.note << ": " << r.err;
    EXPECT_EQ(phone.receiver.text(), c.want) << c.note;
  }
}

TEST_F(Send, UsesTheSavedAddressWithoutTo) {
  ASSERT_TRUE(saveIP(phone.address()));
  const Outcome r = send({}, "saved\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phone.receiver.text(), "saved");
  ASSERT_TRUE(saveIP(""));
}

TEST_F(Send, Failures) {
  const test::RefusingPort refusing;
  const std::string refused = refusing.address();
  const std::string big(send::kMaxTextBytes + 1, 'x');
  struct {
    const char* note;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string errStart;  // the start of what it prints on stderr
  } cases[] = {
      {"no address anywhere", {"x"}, "", 1, "IP地址不能为空\n"},
      {"an invalid address", {"--to", "127.0.0.1#x", "x"}, "", 1, "IP地址无效: 127.0.0.1#x\n"},
      {"a refused port names the URL", {"--to", refused, "x"}, "", 1, "Post \"http://" + refused + "/insert\": "},
      {"invalid UTF-8 names the offset",
       {"--to", phone.address()},
       "ab\xff",
       1,
       "文字不是有效的 UTF-8（第 2 字节，从 0 数起），没有发送\n"},
      {"over 1 MiB", {"--to", phone.address()}, big, 1, "文字超过 1 MiB"},
      {"unknown option", {"--bogus"}, "", 2, "qwibit-send: 未知选项 --bogus\n用法: "},
      {"--delete without a number", {"--delete", "x"}, "", 2, "qwibit-send: --delete 需要一个正整数"},
      {"text and --clear together", {"--clear", "x"}, "", 2, "qwibit-send: "},
  };
  for (const auto& c : cases) {
    const Outcome r = send(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.note << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << c.note << ": " << r.err;
  }
  EXPECT_EQ(phone.receiver.text(), "") << "nothing reached the phone";
}

TEST_F(Send, RejectionsComeBackAsTheAppShowsThem) {
  RunningPhone other(phone::publicKeyFromDesktopSettings().value(), "lab-2");
  const Outcome r = send({"--to", other.address(), "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "POST /insert failed: 401 Unauthorized unknown key id\n");
}

}  // namespace
}  // namespace qwibit
