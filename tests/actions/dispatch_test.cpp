#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "actions/action_support.h"
#include "actions/dispatch.h"
#include "actions/keyboard.h"
#include "config/last_ip.h"
#include "device/device_link.h"
#include "support/refusing_port.h"

namespace qwibit {
namespace {

using test::Gate;
using test::makeKeyboard;
using test::MemoryPhone;
using test::RecordingServer;
using test::Reports;
using test::Sent;
using test::sentOf;
using test::uiMessage;
using Json = nlohmann::json;

// `text` with every "$IP" replaced by `ip`.
std::string withIP(std::string text, const std::string& ip) {
  for (std::size_t at; (at = text.find("$IP")) != std::string::npos;) text.replace(at, 3, ip);
  return text;
}

// Each message goes through a keyboard of its own (a fresh mirror) to a phone
// in memory; what it reports and what reached the phone come back.
struct Outcome {
  std::vector<std::string> errors;
  std::vector<Sent> sent;
};

Outcome handled(const std::vector<std::string>& messages) {
  MemoryPhone phone;
  Reports reports;
  {
    auto keyboard = makeKeyboard(reports, phone);
    for (const auto& m : messages) keyboard->submit(m);
    keyboard->waitIdle();
  }
  return {reports.texts(), phone.sent()};
}

TEST(Dispatch, ActionsAndReadingRules) {
  struct {
    std::string message;    // "$IP" stands for an address of the test's phone
    std::string wantError;  // empty: success
    std::vector<Sent> want;
  } cases[] = {
      {R"({"action":"insert","ip":"$IP","text":"hi"})", "", {{"/insert", {{"text", "hi"}}}}},
      {R"({"action":"insert","ip":"$IP","text":""})", "", {}},
      {R"({"action":"insert","ip":"","text":""})", "", {}},
      {R"({"action":"insert","ip":"","text":"x"})", "IP地址不能为空", {}},
      {R"({"action":"insert","ip":" \u3000\n","text":"x"})", "IP地址不能为空", {}},
      {R"({"action":"insert","ip":" $IP\n","text":" hi "})", "", {{"/insert", {{"text", " hi "}}}}},
      {R"({"action":"return","ip":"$IP","text":""})", "", {{"/key/return", {{"text", ""}}}}},
      {R"({"action":"return","ip":"$IP","text":"line"})", "", {{"/key/return", {{"text", "line"}}}}},
      {R"({"action":"realtime","ip":"$IP","text":"你好"})", "", {{"/input", {{"delete", 0}, {"insert", "你好"}}}}},
      {R"({"action":"realtime","ip":"","text":"x"})", "IP地址不能为空", {}},
      {R"({"action":"realtimeDelete","ip":"$IP","text":"ignored"})", "", {{"/delete", {{"count", 1}}}}},
      {R"({"action":"delete","ip":"$IP","text":"ab"})", "", {{"/delete", {{"count", 1}}}}},
      {R"({"action":"clear","ip":"$IP","text":""})",
       "",
       {{"/delete", {{"count", 200}}}, {"/delete", {{"count", 200}}}}},
      {R"({"action":"saveIP","ip":"$IP","text":"ignored"})", "", {}},
      // Names are matched byte for byte.
      {R"({"action":"Insert","ip":"$IP","text":"hi"})", "unknown action: Insert", {}},
      {R"({"action":" insert","ip":"$IP","text":"hi"})", "unknown action:  insert", {}},
      {R"({"action":"insert ","ip":"$IP","text":"hi"})", "unknown action: insert ", {}},
      {R"({"action":"saveip","ip":"$IP"})", "unknown action: saveip", {}},
      {R"({"action":"","ip":"$IP","text":"hi"})", "unknown action: ", {}},
      {R"({"ip":"$IP","text":"hi"})", "unknown action: ", {}},
      {"null", "unknown action: ", {}},
      {"{\"action\":\"\xFF\"}", "unknown action: \uFFFD", {}},
      // The reading rules, seen through dispatch.
      {R"({"ACTION":"insert","Ip":"$IP","TEXT":"hi"})", "", {{"/insert", {{"text", "hi"}}}}},
      {R"({"text":"hi","ip":"$IP","action":"insert","more":[1]})", "", {{"/insert", {{"text", "hi"}}}}},
      {R"({"action":"insert","ip":"$IP","text":null,"extra":"x"})", "", {}},
      {R"({"action":"insert","ip":"$IP","text":5})",
       R"(json: member "text" must be a string or null, not a number)",
       {}},
      {"{\"action\":\"insert\",\"ip\":\"$IP\",\"text\":\"\\ud800 \xFF\"}",
       "",
       {{"/insert", {{"text", "\uFFFD \uFFFD"}}}}},
      {R"({"action":"insert","ip":"x","text":"hi"} trailing)",
       "invalid JSON: unexpected character 't' after the top-level value at offset 41",
       {}},
  };
  for (const auto& c : cases) {
    const std::string message = withIP(c.message, "127.0.0.1");
    const Outcome got = handled({message});
    EXPECT_EQ(got.errors, c.wantError.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.wantError})
        << "message: " << message;
    EXPECT_EQ(got.sent, c.want) << "message: " << message;
  }
}

TEST(Dispatch, AddressIsTrimmedBeforeUse) {
  // The mirror keys on the phone, so a padded address must reach the same
  // entry as the bare one. Inside the text nothing is trimmed.
  for (const std::string pad : {" ", "\n", "\t \r", "\u3000", "\u0085", "\u00A0\u2028"}) {
    const std::string ip = "127.0.0.1";
    Json first = {{"action", "realtime"}, {"ip", pad + ip + pad}, {"text", pad + "hello"}};
    Json second = {{"action", "realtime"}, {"ip", ip}, {"text", pad + "hello!"}};
    const Outcome got = handled({first.dump(), second.dump()});
    EXPECT_EQ(got.errors, std::vector<std::string>{}) << "pad: " << Json(pad).dump();
    EXPECT_EQ(got.sent, (std::vector<Sent>{{"/input", {{"delete", 0}, {"insert", pad + "hello"}}},
                                           {"/input", {{"delete", 0}, {"insert", "!"}}}}))
        << "pad: " << Json(pad).dump();
  }
}

TEST(Dispatch, SaveIPStoresTheTrimmedAddress) {
  const Outcome got = handled({R"({"action":"saveIP","ip":" \u3000192.168.1.10 \n","text":"x"})"});
  EXPECT_EQ(got.errors, std::vector<std::string>{});
  const Result<std::string> path = ipConfigPath();
  ASSERT_TRUE(path.has_value());
  std::ifstream in(*path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "192.168.1.10");
  EXPECT_TRUE(got.sent.empty());
}

TEST(Dispatch, ErrorsOfTheLinkComeBackUnchanged) {
  RecordingServer server;
  server.respond([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("bad signature\n", "text/plain");
  });
  // A transport failure: the client's own text, as the link gave it.
  const test::RefusingPort refusing;
  const std::string nobody = refusing.address();
  DeviceLink link(linkSettingsFromEnvironment());
  const Status direct = statusOf(link.postSigned(phoneAt(nobody), "/key/return", FieldMap{{"text", std::string("x")}}));
  ASSERT_FALSE(direct.has_value());

  Reports reports;
  auto keyboard = makeKeyboard(reports);
  keyboard->submit(R"({"action":"insert","ip":")" + server.address() + R"(","text":"x"})");
  keyboard->submit(R"({"action":"return","ip":")" + nobody + R"(","text":"x"})");
  keyboard->waitIdle();
  // libcurl writes how long the refused connect took ("after 0 ms"), which
  // differs from one try to the next; the rest is compared as it came.
  const auto untimed = [](std::vector<std::string> texts) {
    static const std::regex kElapsed("after [0-9]+ ms");
    for (auto& t : texts) t = std::regex_replace(t, kElapsed, "after N ms");
    std::ranges::sort(texts);
    return texts;
  };
  EXPECT_EQ(untimed(reports.texts()),
            untimed({"POST /insert failed: 401 Unauthorized bad signature", direct.error().text}));
}

// The keyboard: messages in, requests and reported errors out.

TEST(Keyboard, FailuresAreReported) {
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  RecordingServer server;
  server.respond([](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("  nope  ", "text/plain");
  });
  struct {
    const char* message;  // "$IP": the test's phone
    std::string error;
  } cases[] = {
      {R"({"action":"Delete","ip":"$IP"})", "unknown action: Delete"},
      {R"({"ip":"$IP","text":"no action here"})", "unknown action: "},
      {R"({"action":"clear","ip":"$IP","text":7})", R"(json: member "text" must be a string or null, not a number)"},
      {"", "invalid JSON: unexpected end of input"},
      {R"({"action":"insert","ip":"$IP","text":"x"})", "POST /insert failed: 500 Internal Server Error nope"},
      {R"({"action":"insert","ip":"$IP#x","text":"x"})", "IP地址无效: $IP#x"},
  };
  for (const auto& c : cases) keyboard->submit(withIP(c.message, server.address()));
  keyboard->waitIdle();
  std::vector<std::string> want;
  for (const auto& c : cases) want.push_back(withIP(c.error, server.address()));
  std::ranges::sort(want);
  auto got = reports.texts();
  std::ranges::sort(got);
  EXPECT_EQ(got, want);
}

// A phone that has the request and has not answered yet.
struct HeldPhone {
  Gate gate;
  std::atomic<bool> answered{false};
  RecordingServer server;
  HeldPhone() {
    server.respond([this](const httplib::Request& req, httplib::Response& res) {
      gate.hold(req, res);
      answered = true;
    });
  }
  ~HeldPhone() { gate.open(); }  // before the server stops and joins its workers
};

// The page hears how each of its realtime Enters ended, by number, after the
// requests of the messages posted before it; a key typed after an Enter
// belongs to the next message and goes after the key.
TEST(Keyboard, RealtimeEnterOutcomesReachThePage) {
  using Answer = MemoryPhone::Answer;
  const Sent enter{"/key/return", {{"text", ""}}};
  const auto input = [](int del, const char* insert) { return Sent{"/input", {{"delete", del}, {"insert", insert}}}; };
  struct {
    const char* name;
    int refused;  // the request the phone refuses, counted from 1; 0 for none
    std::vector<Sent> want;
    std::vector<std::pair<std::uint64_t, bool>> settled;
    std::string phoneText;
  } cases[] = {
      {"both taken", 0, {input(0, "hello"), enter, input(0, "world"), enter}, {{1, true}, {2, true}}, "hello\nworld\n"},
      // The first message comes back to the page; the phone still holds it,
      // and the next edit starts from there.
      {"the first key refused",
       2,
       {input(0, "hello"), enter, input(5, "world"), enter},
       {{1, false}, {2, true}},
       "world\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPhone phone;
    phone.script([&](int n) { return n == c.refused ? Answer::refuse : Answer::apply; });
    Reports reports;
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, bool>> settled;
    {
      auto keyboard = makeKeyboard(reports, phone, [&](std::uint64_t n, bool taken) {
        std::lock_guard lock(mu);
        settled.emplace_back(n, taken);
      });
      for (const char* text : {"hello", "world"}) {
        keyboard->submit(uiMessage("realtime", "127.0.0.1", text));
        keyboard->submit(uiMessage("saveIP", "127.0.0.1"));
        keyboard->submit(uiMessage("return", "127.0.0.1"));
      }
      keyboard->waitIdle();
    }
    EXPECT_EQ(phone.sent(), c.want);
    EXPECT_EQ(settled, c.settled);
    EXPECT_EQ(phone.text(), c.phoneText);
    EXPECT_EQ(reports.texts(),
              c.refused ? std::vector<std::string>{MemoryPhone::refusal("/key/return")} : std::vector<std::string>{});
  }
}

TEST(Keyboard, SubmitReturnsBeforeTheMessageIsHandled) {
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  HeldPhone phone;
  keyboard->submit(uiMessage("insert", phone.server.address(), "x"));
  EXPECT_FALSE(phone.answered);  // still held by the phone: the call did not wait for it
  EXPECT_TRUE(phone.gate.waitEntered(1));
  phone.gate.open();
  EXPECT_EQ(phone.server.waitFor(1).size(), 1u);
}

TEST(Keyboard, SlowPhoneDoesNotDelayAnotherPhone) {
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  HeldPhone slow;
  RecordingServer fast;
  keyboard->submit(uiMessage("clear", slow.server.address()));
  ASSERT_TRUE(slow.gate.waitEntered(1));
  keyboard->submit(uiMessage("insert", fast.address(), "later"));
  const auto got = fast.waitFor(1);
  EXPECT_FALSE(slow.answered);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(sentOf(got[0]), (Sent{"/insert", {{"text", "later"}}}));
  slow.gate.open();
  EXPECT_EQ(slow.server.waitFor(2).size(), 2u);  // the clear then goes on
}

TEST(Keyboard, MessagesRightBehindAHeldPhoneStillFlow) {
  // Back to back, the second message reaches the intake while it is still
  // reading the first (a long text): it must not wait for the held phone.
  const std::string longText(1 << 20, 'x');
  for (int round = 0; round < 5; ++round) {
    Reports reports;
    auto keyboard = makeKeyboard(reports);
    HeldPhone slow;
    RecordingServer fast;
    keyboard->submit(uiMessage("insert", slow.server.address(), longText));
    keyboard->submit(uiMessage("insert", fast.address(), "later"));
    ASSERT_EQ(fast.waitFor(1, std::chrono::seconds(3)).size(), 1u) << "round " << round;
    EXPECT_FALSE(slow.answered);
  }
}

}  // namespace
}  // namespace qwibit
