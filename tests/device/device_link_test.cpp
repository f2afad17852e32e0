/*
 * Runs DeviceLink against small HTTP servers inside the test process and checks what it sends, how
 * it words a failure and whether it says the phone may have applied the edit. The fixture writes a
 * signing key first; a call then goes through the address check, the signing and the POST, and
 * ends in a PostResult, or in optional text for readText. A failed request is worded in one of two
 * ways: "POST /path failed: ..." when the phone's answer is a refusal, and "Post "url": ..." when
 * the exchange itself broke off.
 */
#include "device/device_link.h"
#include "device/phone_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/user_config_dir.h"
#include "device/raw_http_server.h"
#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "signing/signing.h"
#include "support/refusing_port.h"

namespace qwibit {
namespace {

using test::RawHttpServer;
using test::RawRequest;
using test::rawResponse;

// A success gives "(success)", so a call that should have failed shows up as a text mismatch
// instead of reading an error that isn't there.
std::string errorText(const Status& s) { return s ? "(success)" : s.error().text; }

// Every test signs with a fresh key of its own, written where the per-user
// key settings are looked up first (this test binary's temporary HOME).
class PostSigned : public ::testing::Test {
 protected:
  // The link member is constructed before SetUp runs, so it exists before this test's key is
  // written. The ASSERTs stop a test whose key could not be set up, which would otherwise fail
  // later for a misleading reason.
  void SetUp() override {
    auto dir = appConfigDir();
    ASSERT_TRUE(dir) << dir.error().text;
    keyFile_ = *dir + "/" + std::string(kKeySettingsFileName);
    auto settings = generateKeySettings();
    ASSERT_TRUE(settings) << settings.error().text;
    auto written = writeKeySettingsFile(keyFile_, *settings, true);
    ASSERT_TRUE(written) << written.error().text;
  }
  // The temporary stream closes at the end of the statement, so the broken settings are on disk
  // before the next call reads them.
  void breakKeyFile() { std::ofstream(keyFile_, std::ios::trunc) << "revealMask=zz\n"; }

  std::string keyFile_;
  // One link serves a whole test, across its servers and, in the concurrent test, across threads.
  DeviceLink link{linkSettingsFromEnvironment()};
};

// A 2xx status is success whatever the body says. Other final statuses give the path, the status
// line and the trimmed body; the space before the body stays even when nothing follows it.
// Trimming covers the wide and no-break spaces too but leaves inner spaces alone, and a gzip body
// is unpacked before it is quoted.
TEST_F(PostSigned, JudgesTheFinalStatus) {
  struct {
    std::string path;
    std::string answer;
    std::string want;  // "" for success
  } cases[] = {
      {"/insert", rawResponse("200 OK", "ignored"), ""},
      {"/insert", rawResponse("204 No Content", ""), ""},
      {"/insert", rawResponse("299 Fine", "also ignored"), ""},
      {"/insert", rawResponse("300 Multiple Choices", ""), "POST /insert failed: 300 Multiple Choices "},
      {"/input", rawResponse("404 Not Found", "no such endpoint"),
       "POST /input failed: 404 Not Found no such endpoint"},
      {"/insert", rawResponse("401 Unauthorized", "bad signature\n"),
       "POST /insert failed: 401 Unauthorized bad signature"},
      {"/delete", rawResponse("500 Internal Server Error", ""), "POST /delete failed: 500 Internal Server Error "},
      {"/key/return", rawResponse("503 Service Unavailable", " \t\r\n\u3000\u00A0"),  // white space only
       "POST /key/return failed: 503 Service Unavailable "},
      {"/insert", rawResponse("418 Not A Phone, Sorry", "  inner  space  "),
       "POST /insert failed: 418 Not A Phone, Sorry inner  space"},
      // gzip of "bad signature\n"
      {"/insert",
       rawResponse("401 Unauthorized",
                   std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x4a\x4c\x51\x28\xce\x4c\xcf\x4b\x2c"
                               "\x29\x2d\x4a\xe5\x02\x00\xda\x7e\x8d\x12\x0e\x00\x00\x00",
                               34),
                   "Content-Encoding: gzip\r\n"),
       "POST /insert failed: 401 Unauthorized bad signature"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request count below at one per case.
    RawHttpServer server([&](const RawRequest&) { return c.answer; });
    const PostResult got = link.postSigned(phoneAt(server.address()), c.path, {{"text", "hi"}});
    EXPECT_EQ(got ? "" : got.error().error.text, c.want) << c.path << " answered:\n" << c.answer;
    // The phone answered and refused: it applied nothing.
    if (!got) {
      EXPECT_FALSE(got.error().maybeApplied) << c.answer;
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.answer;  // never retried
  }
}

// In the first case 2 spaces, 1020 letters and 2 spaces make exactly 1024 bytes, so the cut falls
// before the first b and trimming leaves the 1020 letters. Trimming first would have let two b's
// in. In the second case 1023 letters leave room for one byte of the next character, its lead byte
// E4, which is kept as it is.
TEST_F(PostSigned, FailureBodyIsCutAt1024BytesThenTrimmed) {
  struct {
    const char* note;
    std::string answer;
    std::string want;
  } cases[] = {
      {"5000 bytes",  // the spaces around the kept part show that trimming comes after the cut
       rawResponse("400 Bad Request", "  " + std::string(1020, 'a') + "  " + std::string(3976, 'b')),
       "POST /insert failed: 400 Bad Request " + std::string(1020, 'a')},
      {"a character cut in two stays cut",
       rawResponse("400 Bad Request", std::string(1023, 'a') + "中文" + std::string(3000, 'b')),
       "POST /insert failed: 400 Bad Request " + std::string(1023, 'a') + "\xE4"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const RawRequest&) { return c.answer; });
    EXPECT_EQ(errorText(statusOf(link.postSigned(phoneAt(server.address()), "/insert", {{"text", "x"}}))), c.want)
        << c.note;
  }
}

// The literal body with <N>, <S>, <T> for the nonce, signature and time.
TEST_F(PostSigned, SendsTheSignedFieldsAsTheBody) {
  struct {
    std::string path;
    FieldMap fields;
    // The placeholders stand without quotes here; the patterns put in for them bring the quotes
    // along.
    std::string body;
  } cases[] = {
      {"/insert",
       {{"text", "a<b>&c\n你好"}},
       R"({"keyId":"desktop-v1","nonce":<N>,"sig":<S>,"text":"a\u003cb\u003e\u0026c\n你好","ts":<T>})"},
      {"/input",
       {{"delete", std::int64_t{2}}, {"insert", ""}},
       R"({"delete":2,"insert":"","keyId":"desktop-v1","nonce":<N>,"sig":<S>,"ts":<T>})"},
      {"/delete",
       {{"count", std::int64_t{200}}},
       R"({"count":200,"keyId":"desktop-v1","nonce":<N>,"sig":<S>,"ts":<T>})"},
      {"/key/return", {{"text", ""}}, R"({"keyId":"desktop-v1","nonce":<N>,"sig":<S>,"text":"","ts":<T>})"},
  };
  auto key = desktopPrivateKey();
  ASSERT_TRUE(key) << key.error().text;
  // The public half is taken from the same key the link signs with, by way of its PEM text, so the
  // signatures can be checked as a receiver would check them.
  auto pem = publicKeyPem(*key);
  ASSERT_TRUE(pem);
  auto publicKey = publicKeyFromPem(*pem);
  ASSERT_TRUE(publicKey);

  RawHttpServer server([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  for (const auto& c : cases) {
    // keyId, nonce, sig and ts must go into the request only, not into the caller's map.
    const FieldMap before = c.fields;
    ASSERT_TRUE(statusOf(link.postSigned(phoneAt(server.address()), c.path, c.fields))) << c.path;
    EXPECT_EQ(c.fields, before) << c.path;
    // The server is shared by the cases and the calls run one after another, so the last request
    // belongs to this case.
    const RawRequest req = server.requests().back();
    EXPECT_EQ(req.target, c.path);
    EXPECT_EQ(req.header("Content-Type"), "application/json;charset=UTF-8");

    // Escaping has to come first: it turns { into \{ and leaves <N>, <S> and <T> untouched. Done
    // after the replacements below, it would also escape the brackets and braces of their
    // patterns.
    std::string pattern = std::regex_replace(c.body, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    pattern = std::regex_replace(pattern, std::regex("<N>"), R"re("([0-9a-f]{32})")re");
    pattern = std::regex_replace(pattern, std::regex("<S>"), R"re("([A-Za-z0-9+/]+={0,2})")re");
    pattern = std::regex_replace(pattern, std::regex("<T>"), R"re("([1-9][0-9]*)")re");
    // Names are sorted in the body, so the groups come in the same order for each path: 1 is the
    // nonce, 2 the signature, 3 the time.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(req.body, m, std::regex(pattern))) << c.path << ": " << req.body;

    // The signature covers the fields as given, not as escaped on the wire.
    FieldMap sent = c.fields;
    sent["keyId"] = "desktop-v1";
    sent["nonce"] = m[1].str();
    sent["sig"] = m[2].str();
    sent["ts"] = m[3].str();
    auto verified = verifySignedBody(*publicKey, "POST", c.path, sent);
    EXPECT_TRUE(verified) << c.path << ": " << (verified ? "" : verified.error().text);
  }
}

// The read: its answer, at most 1 MiB of it, as the field's text.
using ReadText = PostSigned;

// A read has three outcomes: text, a success without text when the phone answers 404, or an error.
// The 404 is special to reading; postSigned reports it as a failure. An empty field is still text,
// so it must not be confused with the missing read.
TEST_F(ReadText, TakesTheAnswersTextOrSaysWhatIsWrong) {
  const std::string json = "application/json";
  // The JSON around the x's takes 11 bytes, 9 for {"text":" and 2 for "}, so this body is exactly
  // kMaxReadBytes long and the next one is a byte longer.
  const std::string exactly1MiB = R"({"text":")" + std::string(kMaxReadBytes - 11, 'x') + R"("})";
  const std::string over1MiB = R"({"text":")" + std::string(kMaxReadBytes - 10, 'x') + R"("})";
  const std::string malformed(kReadMalformed);
  struct {
    const char* note;
    std::string answer;
    std::optional<std::string> want;  // the text; nullopt: the phone lacks the read
    // When this is set, want is not compared.
    std::string error;                // "" when the read succeeds
  } cases[] = {
      {"the field's text", rawResponse("200 OK", R"({"text":"早上好"})"), "早上好", ""},
      {"escapes and members of later versions", rawResponse("200 OK", R"({"caret":3,"text":"a\nb\u00e9"})"), "a\nbé",
       ""},
      {"an empty field", rawResponse("200 OK", R"({"text":""})"), "", ""},
      {"exactly 1 MiB", rawResponse("200 OK", exactly1MiB), std::string(kMaxReadBytes - 11, 'x'), ""},
      {"one byte over 1 MiB", rawResponse("200 OK", over1MiB), std::nullopt, std::string(kReadTooLong)},
      {"no read here", rawResponse("404 Not Found", "unknown path\n"), std::nullopt, ""},
      {"refused", rawResponse("401 Unauthorized", "bad signature\n"), std::nullopt,
       "POST /text failed: 401 Unauthorized bad signature"},
      {"not JSON", rawResponse("200 OK", "早上好"), std::nullopt, malformed + "JSON 无法解析"},
      {"cut short JSON", rawResponse("200 OK", R"({"text":"早上)"), std::nullopt, malformed + "JSON 无法解析"},
      {"invalid UTF-8", rawResponse("200 OK", "{\"text\":\"\xff\"}"), std::nullopt, malformed + "JSON 无法解析"},
      {"an array", rawResponse("200 OK", R"(["早上好"])"), std::nullopt, malformed + "不是 JSON 对象"},
      {"no text", rawResponse("200 OK", R"({"value":"早上好"})"), std::nullopt, malformed + "没有 \"text\""},
      {"text not a string", rawResponse("200 OK", R"({"text":null})"), std::nullopt, malformed + "\"text\" 不是字符串"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const RawRequest&) { return c.answer; });
    const auto got = link.readText(phoneAt(server.address()));
    if (!c.error.empty()) {
      EXPECT_EQ(got ? "(success)" : got.error().text, c.error) << c.note;
    } else {
      ASSERT_TRUE(got) << c.note << ": " << got.error().text;
      // Compares optionals, so nullopt and an empty string count as different answers.
      EXPECT_EQ(*got, c.want) << c.note;
    }
    ASSERT_EQ(server.requests().size(), 1u) << c.note;
  }
}

// A read has no fields of its own, so the body must hold the four signing fields and nothing else.
// regex_match has to cover the whole body, which makes one extra member fail the test.
TEST_F(ReadText, SendsTheSignedEnvelopeAlone) {
  auto key = desktopPrivateKey();
  ASSERT_TRUE(key) << key.error().text;
  auto pem = publicKeyPem(*key);
  ASSERT_TRUE(pem);
  auto publicKey = publicKeyFromPem(*pem);
  ASSERT_TRUE(publicKey);
  RawHttpServer server([](const RawRequest&) { return rawResponse("200 OK", R"({"text":"hi"})"); });
  ASSERT_TRUE(link.readText(phoneAt(server.address())));
  const RawRequest req = server.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/text");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      req.body, m,
      std::regex(
          R"re(\{"keyId":"desktop-v1","nonce":"([0-9a-f]{32})","sig":"([A-Za-z0-9+/]+={0,2})","ts":"([1-9][0-9]*)"\})re")))
      << req.body;
  // Checked with the path /text, the one the request was sent to.
  const FieldMap sent{{"keyId", "desktop-v1"}, {"nonce", m[1].str()}, {"sig", m[2].str()}, {"ts", m[3].str()}};
  auto verified = verifySignedBody(*publicKey, "POST", "/text", sent);
  EXPECT_TRUE(verified) << (verified ? "" : verified.error().text);
}

TEST_F(PostSigned, AddressesThatReachNoPhoneFailBeforeTheKeyIsLoaded) {
  // Nothing is signed for an address that reaches no phone, so a broken key
  // can't hide what is wrong with it.
  breakKeyFile();
  // Makes sure the key really is unusable; with a working key the cases below would pass in
  // whichever order the link checks things.
  ASSERT_FALSE(desktopPrivateKey());
  struct {
    std::string address;
    std::string want;
  } cases[] = {
      {"", "IP地址不能为空"},
      {"http://", "IP地址不能为空"},
      {"/", "IP地址不能为空"},
      {"127.0.0.1#x", "IP地址无效: 127.0.0.1#x"},
  };
  // A scheme or slash with nothing else counts as empty, the same as "". An address with other
  // text in it is reported as invalid and quoted.
  for (const auto& c : cases) {
    EXPECT_EQ(errorText(statusOf(link.postSigned(phoneAt(c.address), "/insert", {{"text", "x"}}))), c.want)
        << "address: \"" << c.address << "\"";
  }
}

// The message quotes the address as it was given, scheme included. As nothing was sent,
// maybeApplied must be false and the caller can treat the edit as not done.
TEST_F(PostSigned, AddressesThatReachNoPhoneFailBeforeAnyRequest) {
  const char* cases[] = {"127.0.0.1:abc", "[127.0.0.1:8080", "127.0.0 .1", "127.0.0.1#x", "http://https://127.0.0.1"};
  for (const char* address : cases) {
    const PostResult got = link.postSigned(phoneAt(address), "/insert", {{"text", "x"}});
    ASSERT_FALSE(got) << address;
    EXPECT_EQ(got.error().error.text, std::string("IP地址无效: ") + address);
    EXPECT_FALSE(got.error().maybeApplied) << address;
  }
}

TEST_F(PostSigned, NobodyListening) {
  const test::RefusingPort refusing;
  const std::string address = refusing.address();

  const PostResult got = link.postSigned(phoneAt(address), "/insert", {{"text", "x"}});
  ASSERT_FALSE(got);
  // Only the start of the message is fixed. The reason after it comes from the network layer, so
  // the test just asks that there is one.
  const std::string prefix = "Post \"http://" + address + "/insert\": ";
  EXPECT_TRUE(got.error().error.text.starts_with(prefix)) << got.error().error.text;
  EXPECT_GT(got.error().error.text.size(), prefix.size());
  EXPECT_FALSE(got.error().maybeApplied) << "nothing was sent";
}

// This is the case where the outcome is unknown: the request arrived but no answer came back.
// maybeApplied must be true here, unlike for a refused connection, where nothing could have been
// applied.
TEST_F(PostSigned, PeerThatNeverAnswersTimesOutAfterFiveSeconds) {
  RawHttpServer silent([](const RawRequest&) { return std::nullopt; });
  // A steady clock, so a change of the system time during the wait can't shift the result.
  const auto start = std::chrono::steady_clock::now();
  const PostResult got = link.postSigned(phoneAt(silent.address()), "/insert", {{"text", "x"}});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  const std::string& text = got.error().error.text;
  EXPECT_TRUE(text.starts_with("Post \"" + silent.url("/insert") + "\": ")) << text;
  EXPECT_TRUE(got.error().maybeApplied) << "the phone took the request and may have applied it";
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  // The lower bound shows that the link really waited and didn't fail early for another reason;
  // the upper one leaves about three seconds for a slow machine.
  EXPECT_GE(elapsed, std::chrono::seconds(4));
  EXPECT_LE(elapsed, std::chrono::seconds(8));
}

// A 307 keeps the method and body, so the link follows it and the second answer decides. A 302
// would turn the POST into a GET, so the link stops there and reports an error instead.
TEST_F(PostSigned, RedirectedRequestIsJudgedByTheFinalResponse) {
  RawHttpServer server([](const RawRequest& req) {
    if (req.target == "/insert") return rawResponse("307 Temporary Redirect", "", "Location: /v2/insert\r\n");
    return rawResponse("401 Unauthorized", "bad signature\n");
  });
  EXPECT_EQ(errorText(statusOf(link.postSigned(phoneAt(server.address()), "/insert", {{"text", "x"}}))),
            "POST /insert failed: 401 Unauthorized bad signature");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  // The same body means the same nonce and signature: a redirected request is repeated as it was,
  // not signed again for the new path.
  EXPECT_EQ(reqs[1].body, reqs[0].body);

  // A login page's 302: the edit was certainly not applied, so the mirror
  // may roll it back.
  RawHttpServer portal([](const RawRequest& req) {
    // Following this redirect would end in the 200 below and make an edit that never reached a
    // phone look like a success.
    if (req.target == "/insert") return rawResponse("302 Found", "", "Location: /login\r\n");
    return rawResponse("200 OK", "welcome");
  });
  const PostResult got = link.postSigned(phoneAt(portal.address()), "/insert", {{"text", "x"}});
  ASSERT_FALSE(got);
  // Location was sent as the bare path /login; the message shows it resolved to a full URL.
  EXPECT_EQ(got.error().error.text,
            "Post \"" + portal.url("/insert") +
                "\": 拒绝把 POST 改成 GET 的重定向: 302 Found, Location: " + portal.url("/login"));
  EXPECT_FALSE(got.error().maybeApplied);
  // One request shows that /login was not fetched.
  EXPECT_EQ(portal.requests().size(), 1u);
}

// Four threads share one link and send 100 requests in all. At most four connections may be
// opened, one for each call that can be running at a time, so finished calls must hand their
// connections on.
TEST_F(PostSigned, ConcurrentCallsReuseAFewConnections) {
  RawHttpServer server([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is shared by reference and outlives the threads through the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each request a text of its own, such as "2/17" for the 18th call of the third
        // thread.
        const std::string text = std::to_string(t) + "/" + std::to_string(i);
        // The threads only count failures; the checks wait until they have been joined.
        if (!statusOf(link.postSigned(phoneAt(server.address()), "/insert", {{"text", text}}))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size_t{kThreads * kEach});
  EXPECT_LE(server.connectionsAccepted(), kThreads);
  std::set<std::string> bodies;
  for (const auto& r : reqs) bodies.insert(r.body);
  // A set drops duplicates, so 100 different bodies are needed for the sizes to agree.
  EXPECT_EQ(bodies.size(), reqs.size());  // no body sent twice or mixed up
}

}  // namespace
}  // namespace qwibit
