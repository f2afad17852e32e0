// qwibit-send against the reference receiver on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/known_phones.h"
#include "config/last_ip.h"
#include "config/user_config_dir.h"
#include "device/phone_link.h"
#include "device/raw_http_server.h"
#include "device/tls_peer.h"
#include "keys/key_provisioning.h"
#include "keys/key_settings.h"
#include "phone/child_process.h"
#include "phone/phone_support.h"
#include "public_key.h"
#include "send_options.h"
#include "support/refusing_port.h"
#include "text/utf8.h"
#include "tls_identity.h"

namespace qwibit {
namespace {

using test::ChildProcess;
using test::RunningPhone;

struct Outcome {
  int status = -1;
  std::string err;
  std::string out;
};

// Runs qwibit-send with `args`, standard input read from a file holding
// `input`, and the variables of `env` ("NAME=value") added to its own
// environment only.
Outcome send(const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& env = {}) {
  const std::string in = std::string(std::getenv("HOME")) + "/stdin.txt";
  std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
  std::vector<std::string> shellArgs = {"-c", "in=$1; shift; exec \"$0\" \"$@\" < \"$in\"", "/usr/bin/env", in};
  shellArgs.insert(shellArgs.end(), env.begin(), env.end());
  shellArgs.push_back(QWIBIT_SEND);
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  ChildProcess child("/bin/sh", shellArgs);
  Outcome r;
  r.status = child.wait(std::chrono::seconds(20)).value_or(-1);
  r.err = child.err();
  r.out = child.out();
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

// --read prints the phone's text on one line, escaped as everything it
// prints from outside; a phone without the read, or whose answer is not the
// read's, fails with the app's text.
TEST_F(Send, ReadPrintsThePhonesText) {
  ASSERT_EQ(send({"--to", phone.address(), "早上好\x1b[31m\n\u202eyes"}).status, 0);
  const Outcome read = send({"--to", phone.address(), "--read"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "早上好\\u001b[31m\\u000a\\u202eyes\n");
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(phone.receiver.text(), "早上好\x1b[31m\n\u202eyes");

  const std::string over1MiB = R"({"text":")" + std::string(kMaxReadBytes, 'x') + R"("})";
  struct {
    const char* note;
    std::string answer;
    std::string err;
  } cases[] = {
      {"no read on the phone", test::rawResponse("404 Not Found", "unknown path\n"), "手机不支持取回文字\n"},
      {"over 1 MiB", test::rawResponse("200 OK", over1MiB), std::string(kReadTooLong) + "\n"},
      {"not the read's answer", test::rawResponse("200 OK", "早上好"), std::string(kReadMalformed) + "JSON 无法解析\n"},
  };
  for (const auto& c : cases) {
    test::RawHttpServer server([&](const test::RawRequest&) { return c.answer; });
    const Outcome r = send({"--to", server.address(), "--read"});
    EXPECT_EQ(r.status, 1) << c.note;
    EXPECT_EQ(r.out, "") << c.note;
    EXPECT_EQ(r.err, c.err) << c.note;
  }
}

TEST_F(Send, UsesTheSavedAddressWithoutTo) {
  ASSERT_TRUE(saveIP(ipConfigPath(), phone.address()));
  const Outcome r = send({}, "saved\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phone.receiver.text(), "saved");
  ASSERT_TRUE(saveIP(ipConfigPath(), ""));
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
      {"unknown option", {"--bogus"}, "", 2, "qwibit-send: 未知选项: --bogus\n用法: "},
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

// A worker thread that can't start is started again: the call still ends
// at once, with the phone's answer or the connect error.
TEST_F(Send, AThreadThatFailsToStartIsStartedAgain) {
  const test::RefusingPort refusing;
  // An AddressSanitizer build wants its runtime first; the shim only wraps
  // pthread_create and passes on to it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> preload = {
      std::string("LD_PRELOAD=") + FAIL_THREAD_START,
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
  struct {
    const char* note;
    std::string to;
    int status;
    std::string errStart;
  } cases[] = {
      {"a phone that answers", phone.address(), 0, ""},
      {"a refused port", refusing.address(), 1, "Post \"http://" + refusing.address() + "/insert\": "},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = send({"--to", c.to, "hi"}, "", preload);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, c.status) << c.note << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << c.note << ": " << r.err;
    EXPECT_LT(took, std::chrono::seconds(1)) << c.note;
  }
  EXPECT_EQ(phone.receiver.text(), "hi");
}

// What saves cut short left in the settings folder goes at the start, once
// it is old enough to belong to no save still running.
TEST_F(Send, RemovesTheTemporaryFilesOfSavesCutShort) {
  const std::filesystem::path dir = appConfigDir().value();
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  struct {
    const char* name;
    bool stale;
  } files[] = {{".last_ip.txt.Ab3xYz", true}, {".known_phones.txt.Q9w8E7", true}, {".last_ip.txt.fresh1", false}};
  for (const auto& f : files) {
    std::ofstream(dir / f.name) << "x";
    if (f.stale) std::filesystem::last_write_time(dir / f.name, old);
  }
  const Outcome r = send({"--to", phone.address(), "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(dir / f.name), !f.stale) << f.name;
  std::filesystem::remove(dir / ".last_ip.txt.fresh1");
}

TEST_F(Send, RejectionsComeBackAsTheAppShowsThem) {
  RunningPhone other(phone::publicKeyFromDesktopSettings().value(), "lab-2");
  const Outcome r = send({"--to", other.address(), "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "POST /insert failed: 401 Unauthorized unknown key id\n");
}

// An https phone: never sent to unasked with no terminal, which prints the
// fingerprint and how to accept it; recorded by --trust-new with its
// fingerprint on stderr, silent after, and refused when the fingerprint
// given with --trust is another one.
TEST_F(Send, HttpsPhonesByTheirFingerprint) {
  const phone::TlsIdentity identity = phone::makeSelfSignedIdentity().value();
  const std::string shown = displayFingerprint(phone::certificateFingerprint(identity.certificatePem).value());
  const phone::TlsIdentity otherIdentity = phone::makeSelfSignedIdentity().value();
  std::string other = displayFingerprint(phone::certificateFingerprint(otherIdentity.certificatePem).value());
  std::erase(other, ' ');  // as a script may write it
  RunningPhone tlsPhone(phone::publicKeyFromDesktopSettings().value(), "desktop-v1", phone::systemClock, {}, identity);
  const std::string origin = "https://" + tlsPhone.address();
  std::filesystem::remove(knownPhonesPath().value());
  std::string compact = shown;
  std::erase(compact, ' ');
  const std::string refused = "没有发送：手机 " + origin + " 出示的证书从没见过，证书指纹:\n" + shown +
                              "\n与手机端显示的指纹核对无误后，这样发送:\n  qwibit-send --trust " + compact + " --to " +
                              origin + " …\n或者在终端上运行 qwibit-send 回答 y，或加 --trust-new，记住这台手机。\n";

  struct {
    const char* note;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string held;  // the phone's text afterwards
  } cases[] = {
      {"first contact with no terminal", {"--to", origin, "secret"}, 1, refused, ""},
      {"the line it printed", {"--trust", compact, "--to", origin, "h"}, 0, "", "h"},
      {"--trust records nothing", {"--to", origin, "secret"}, 1, refused, "h"},
      {"--trust-new",
       {"--trust-new", "--to", origin, "i"},
       0,
       "已记住新手机 " + origin + " 的证书指纹:\n" + shown + "\n请与手机端显示的指纹核对。\n",
       "hi"},
      {"known since", {"--to", origin, "!"}, 0, "", "hi!"},
      {"--trust another key",
       {"--trust", other, "--to", origin, "?"},
       1,
       "手机证书已改变: " + origin + "\n手机现在出示的证书指纹:\n" + shown + "\n它与指定信任的指纹不符。\n",
       "hi!"},
      {"--trust this key", {"--to", origin, "--trust", shown, "."}, 0, "", "hi!."},
      {"--trust for plain http",
       {"--trust", shown, "--to", phone.address(), "x"},
       1,
       "--trust 只能用于 https:// 地址\n",
       "hi!."},
      {"--trust not a fingerprint",
       {"--trust", "AB", "--to", origin, "x"},
       2,
       "qwibit-send: --trust 需要 64 位十六进制数字的证书指纹（可带空格），不是 \"AB\"\n用法: "
       "qwibit-send [--to 地址] [--return] [文字...] | --delete N | --clear | --read（详见 --help）\n",
       "hi!."},
  };
  for (const auto& c : cases) {
    const Outcome r = send(c.args);
    EXPECT_EQ(r.status, c.status) << c.note << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.note;
    EXPECT_EQ(tlsPhone.receiver.text(), c.held) << c.note;
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An https phone's identity and the pin the desktop records for it.
struct TlsKey {
  phone::TlsIdentity identity = phone::makeSelfSignedIdentity().value();
  std::string pin = pinOfFingerprint(phone::certificateFingerprint(identity.certificatePem).value());
};

test::RawHandler noContent() {
  return [](const test::RawRequest&) { return test::rawResponse("204 No Content", ""); };
}

// qwibit-send runs started together, each a process of its own.
std::vector<Outcome> sendAtOnce(const std::vector<std::vector<std::string>>& runs) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const auto& args : runs) children.push_back(std::make_unique<ChildProcess>(QWIBIT_SEND, args));
  std::vector<Outcome> outcomes;
  for (auto& child : children) {
    Outcome r;
    r.status = child->wait(std::chrono::seconds(20)).value_or(-1);
    r.err = child->err();
    outcomes.push_back(r);
  }
  return outcomes;
}

// First contacts made by several processes at once are all kept: each
// records under a lock that the others wait for, and merges with what they
// wrote.
TEST_F(Send, ConcurrentFirstContactsInSeveralProcessesKeepEveryPin) {
  constexpr int kPhones = 8, kRounds = 3;
  std::vector<TlsKey> keys(kPhones);
  std::vector<std::unique_ptr<test::RawHttpServer>> phones;
  for (const TlsKey& key : keys) {
    phones.push_back(std::make_unique<test::RawHttpServer>(noContent(), true, test::serverTlsContext(key.identity)));
  }
  const std::string file = knownPhonesPath().value();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(file);
    std::vector<std::vector<std::string>> runs;
    for (const auto& p : phones) runs.push_back({"--trust-new", "--to", "https://" + p->address(), "x"});
    for (const Outcome& r : sendAtOnce(runs)) EXPECT_EQ(r.status, 0) << r.err;

    const std::string text = readText(file);
    EXPECT_EQ(std::ranges::count(text, '\n'), kPhones) << text;
    for (int i = 0; i < kPhones; ++i) {
      const std::string line = "https://" + phones[i]->address() + " " + keys[i].pin + "\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

// A phone whose key changes from one connection to the next, met by two
// processes at once: one of them records a key, and no text reaches the
// other key, whichever process met it.
TEST_F(Send, APhoneWithTwoKeysGetsTextOnlyOnTheOneRecorded) {
  const TlsKey keys[2];
  const std::string file = knownPhonesPath().value();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::RawHttpServer phone(noContent(), true,
                              {test::serverTlsContext(keys[0].identity), test::serverTlsContext(keys[1].identity)});
    const std::string origin = "https://" + phone.address();
    std::filesystem::remove(file);
    const auto outcomes = sendAtOnce({{"--trust-new", "--to", origin, "one"}, {"--trust-new", "--to", origin, "two"}});

    const std::string text = readText(file);
    ASSERT_EQ(std::ranges::count(text, '\n'), 1) << text;
    const int recorded = text == origin + " " + keys[0].pin + "\n" ? 0 : 1;
    ASSERT_EQ(text, origin + " " + keys[recorded].pin + "\n");
    for (const auto& request : phone.requests()) {
      EXPECT_EQ((request.connection - 1) % 2, recorded) << request.body;
    }
    int told = 0;
    for (const Outcome& r : outcomes) {
      if (r.err.starts_with("已记住新手机 ")) ++told;
      // Refused by the key pinned, the run's own or the other's.
      EXPECT_TRUE(r.status == 0 || r.err.find("手机证书已改变: " + origin + "\n") != std::string::npos) << r.err;
    }
    EXPECT_EQ(told, 1) << "only the process that recorded the key tells of it";
  }
}

// A key that others can read or swap is refused before anything is signed,
// and pins that others can change are not trusted: nothing is sent.
TEST_F(Send, RefusesFilesThatOthersCanReadOrChange) {
  const std::string dir = appConfigDir().value();
  std::filesystem::create_directories(dir);
  const std::string key = dir + "/desktop_key.txt";
  const std::string pins = knownPhonesPath().value();
  const TlsKey tlsKey;
  test::RawHttpServer tlsPhone(noContent(), true, test::serverTlsContext(tlsKey.identity));
  struct {
    const char* note;
    mode_t keyMode, folderMode, pinsMode;
    std::string to;
    std::string err;
  } cases[] = {
      {"a key others can read", 0644, 0700, 0600, phone.address(),
       "密钥设置文件 " + key + " 的权限是 0644，其他用户可以读取它；请运行 chmod 600 " + key + "\n"},
      {"a key in a folder others can write", 0600, 0777, 0600, phone.address(),
       "密钥设置文件 " + key + " 所在的文件夹 " + dir +
           " 的权限是 0777，其他用户可以替换其中的文件；请运行 chmod go-w " + dir + "\n"},
      {"pins others can change", 0600, 0700, 0666, "https://" + tlsPhone.address(),
       "已知手机文件 " + pins + " 的权限是 0666，其他用户可以修改它；请运行 chmod 600 " + pins + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A key of the test's own, and the phone's pin recorded as at a first contact.
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    ASSERT_TRUE(writeKeySettingsFile(key, generateKeySettings().value(), true));
    std::ofstream(pins, std::ios::trunc) << "https://" << tlsPhone.address() << " " << tlsKey.pin << "\n";
    ASSERT_EQ(::chmod(key.c_str(), c.keyMode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(pins.c_str(), c.pinsMode), 0);
    const Outcome r = send({"--to", c.to, "secret"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  std::filesystem::remove(key);
  std::filesystem::remove(pins);
  EXPECT_EQ(phone.receiver.text(), "") << "nothing reached the phone";
  EXPECT_TRUE(tlsPhone.requests().empty()) << "nothing reached the phone";
}

// A phone (or whatever answers in its place) can't drive the terminal: its
// reply reaches stderr with every control character escaped and every
// invalid byte replaced.
TEST_F(Send, ShowsAHostileReplyWithoutItsControls) {
  const std::string hostile =
      "\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x1b\\\xc2\x9b"
      "31m\x9b"
      "31m\xff\xfe\r\x08\x7f";
  test::RawHttpServer server([&](const test::RawRequest&) { return test::rawResponse("400 Bad Request", hostile); });
  const Outcome r = send({"--to", server.address(), "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "POST /insert failed: 400 Bad Request "
            "\\u001b[2J\\u001b]0;owned\\u0007\\u001b]52;c;cm0gLXJmIH4=\\u001b\\\\u009b31m\uFFFD"
            "31m\uFFFD\uFFFD"
            "\\u000d\\u0008\\u007f\n");
  for (const char c : r.err.substr(0, r.err.size() - 1)) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7f) << "raw control byte " << static_cast<int>(u);
  }
  EXPECT_TRUE(isValidUtf8(r.err));
}

// Files read at start that are not what they should be: qwibit-send neither
// waits on a FIFO nor reads an endless or huge file, and says which file.
TEST_F(Send, HostileSavedAddressAndKeyFilesFailAtOnce) {
  const std::string dir = appConfigDir().value();
  std::filesystem::create_directories(dir);
  struct {
    const char* kind;
    std::string why;  // after "read <path>: "
  } kinds[] = {
      {"fifo", "not a regular file"},
      {"link to /dev/zero", "not a regular file"},
      {"64 MiB", "file too large"},
  };
  const auto make = [](const std::string& kind, const std::string& path) {
    std::filesystem::remove(path);  // an earlier test may have saved an address
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "link to /dev/zero") {
      std::filesystem::create_symlink("/dev/zero", path);
    } else {
      std::ofstream(path).close();
      std::filesystem::resize_file(path, 64 << 20);
    }
  };
  for (const auto& k : kinds) {
    // The saved address, used without --to.
    const std::string address = dir + "/last_ip.txt";
    make(k.kind, address);
    Outcome r = send({"x"});
    EXPECT_EQ(r.status, 1) << k.kind;
    EXPECT_EQ(r.err, "read " + address + ": " + k.why + "\n") << k.kind;
    std::filesystem::remove(address);

    // The key settings file, looked up first in the same folder.
    const std::string key = dir + "/desktop_key.txt";
    make(k.kind, key);
    r = send({"--to", phone.address(), "x"});
    EXPECT_EQ(r.status, 1) << k.kind;
    EXPECT_EQ(r.err, "无法读取密钥设置文件: read " + key + ": " + k.why +
                         "；请检查它的权限，或运行 qwibit-keygen --force 重新生成密钥\n")
        << k.kind;
    std::filesystem::remove(key);
  }
  EXPECT_EQ(phone.receiver.text(), "") << "nothing reached the phone";
}

}  // namespace
}  // namespace qwibit
