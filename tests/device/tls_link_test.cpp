// https phones: the key learnt on first contact, pinned after, and nothing
// sent to a key that is not the one pinned.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/known_phones.h"
#include "config/user_config_dir.h"
#include "device/device_link.h"
#include "device/endpoint_url.h"
#include "device/phone_address.h"
#include "device/raw_http_server.h"
#include "device/tls_peer.h"
#include "keys/key_provisioning.h"
#include "keys/key_settings.h"
#include "tls_identity.h"

namespace qwibit {
namespace {

using test::RawHttpServer;
using test::RawRequest;
using test::rawResponse;

// A file that cannot be opened reads as an empty string, the same as an empty one, so tests that
// mean "no file" ask std::filesystem::exists instead.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A receiver's identity and what the desktop knows it by.
struct Identity {
  // Must stay above `fingerprint`, whose initialiser reads it: members are initialised in order of
  // declaration. Every Identity makes its own, so two of them in one test stand for two phones
  // with different keys.
  phone::TlsIdentity pem = phone::makeSelfSignedIdentity().value();
  Fingerprint fingerprint = phone::certificateFingerprint(pem.certificatePem).value();
};

// Unless a test passes its own handler, each request is answered 204 with an empty body, which the
// link counts as success.
RawHttpServer tlsServer(
    const Identity& id, test::RawHandler answer = [](const RawRequest&) { return rawResponse("204 No Content", ""); }) {
  return RawHttpServer(std::move(answer), true, test::serverTlsContext(id.pem));
}

// Gives scheme, host and port with no slash at the end, the very form in which an origin is
// written to the known phones file and named in messages.
std::string httpsAddress(const RawHttpServer& s) { return "https://" + s.address(); }

// A key of its own, signing as every test does, and no phone known yet.
class TlsLink : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test posts without a key to sign
  // with.
  void SetUp() override {
    auto dir = appConfigDir();
    ASSERT_TRUE(dir) << dir.error().text;
    auto settings = generateKeySettings();
    ASSERT_TRUE(settings) << settings.error().text;
    ASSERT_TRUE(writeKeySettingsFile(*dir + "/" + std::string(kKeySettingsFileName), *settings, true));
    knownFile = knownPhonesPath().value();
    // The file outlives a test, so an earlier pin could turn a first contact into a known or a
    // changed key. Removing a file that is not there is no error.
    std::filesystem::remove(knownFile);
  }

  // A link as a program makes one, collecting what it tells the user.
  std::unique_ptr<DeviceLink> link(LinkSettings settings = linkSettingsFromEnvironment()) {
    // The callback holds `this`, so a link must not outlive the fixture. It locks because a notice
    // can come from whichever thread is posting, as in the concurrent test.
    return std::make_unique<DeviceLink>(std::move(settings), [this](const std::string& text) {
      std::lock_guard lock(mu);
      notices.push_back(text);
    });
  }
  // Hands out a copy made under the lock, so a test can compare it while a link may still add to
  // the original.
  std::vector<std::string> noticesSoFar() {
    std::lock_guard lock(mu);
    return notices;
  }

  std::string knownFile;
  std::mutex mu;
  std::vector<std::string> notices;
};

TEST_F(TlsLink, FirstContactRecordsTheKeyAndTellsTheUserOnce) {
  const Identity phone;
  RawHttpServer server = tlsServer(phone);
  const std::string origin = httpsAddress(server);
  auto first = link();

  ASSERT_TRUE(statusOf(first->postSigned(phoneAt(origin), "/insert", {{"text", "hello"}})));
  EXPECT_EQ(readText(knownFile), origin + " " + pinOfFingerprint(phone.fingerprint) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(knownFile.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; what is left must be read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(noticesSoFar(),
            std::vector<std::string>{"已记住新手机 " + origin + " 的证书指纹:\n" +
                                     displayFingerprint(phone.fingerprint) + "\n请与手机端显示的指纹核对。"});
  // Inside TLS the request is the one plain HTTP carries.
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/insert");
  EXPECT_EQ(got[0].header("Host"), server.address());
  EXPECT_EQ(got[0].header("Content-Type"), "application/json;charset=UTF-8");
  // The key id is new for every test and the timestamp for every request, so only the fixed text
  // around them is compared. That still pins the order: keyId first, then the caller's fields,
  // then ts.
  EXPECT_TRUE(got[0].body.starts_with(R"({"keyId":")")) << got[0].body;
  EXPECT_NE(got[0].body.find(R"(,"text":"hello","ts":")"), std::string::npos) << got[0].body;

  // Later contacts are silent, on the connection kept from the first
  // request (the key was learnt on one of its own).
  ASSERT_TRUE(statusOf(first->postSigned(phoneAt(origin), "/insert", {{"text", " again"}})));
  EXPECT_EQ(server.connectionsAccepted(), 2);
  EXPECT_EQ(noticesSoFar().size(), 1u);
  // So is the next run, which finds the key in the file.
  ASSERT_TRUE(statusOf(link()->postSigned(phoneAt(origin), "/insert", {{"text", "!"}})));
  EXPECT_EQ(noticesSoFar().size(), 1u);
  EXPECT_EQ(server.requests().size(), 3u);
}

// A key never seen before is put to the asker before any byte of a request
// leaves; a key paired at another address is the same phone, asked about no
// more; a key that differs from the one recorded stays refused.
TEST_F(TlsLink, NewKeysAreAskedAboutFirstAndAKnownKeyAtANewAddressIsNot) {
  const Identity phone, neighbour;
  RawHttpServer home = tlsServer(phone), moved = tlsServer(phone), spoof = tlsServer(neighbour);
  std::vector<std::string> asked;
  bool answer = false;
  // The asker holds `asked` and `answer` by reference: both are declared before the link, and
  // setting `answer` between sends changes the next reply without making a new link.
  DeviceLink asking(linkSettingsFromEnvironment(), {}, [&](const NewKey& key) -> Status {
    // Noted before the answer is given, so refused questions count as well.
    asked.push_back(key.origin + " " + displayFingerprint(key.fingerprint));
    if (!answer) return fail("取消");
    return {};
  });
  const auto send = [&](const RawHttpServer& s) {
    return statusOf(asking.postSigned(phoneAt(httpsAddress(s)), "/insert", {{"text", "secret"}}));
  };
  const std::string pin = pinOfFingerprint(phone.fingerprint);

  const Status refused = send(home);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "取消");
  EXPECT_TRUE(home.requests().empty()) << "nothing before the answer";
  // A refusal leaves no record, which is why the next send to the same address asks again.
  EXPECT_FALSE(std::filesystem::exists(knownFile));

  answer = true;
  ASSERT_TRUE(send(home));
  EXPECT_EQ(home.requests().size(), 1u);
  EXPECT_EQ(readText(knownFile), httpsAddress(home) + " " + pin + "\n");

  // The same key at another address: recorded there too, unasked.
  answer = false;
  // With `answer` back to false a question would make this send fail, so its success already shows
  // that none was put.
  ASSERT_TRUE(send(moved));
  EXPECT_EQ(moved.requests().size(), 1u);
  EXPECT_EQ(readText(knownFile), httpsAddress(home) + " " + pin + "\n" + httpsAddress(moved) + " " + pin + "\n");
  // Two equal entries, both for home: the refused send and the accepted one. The send to `moved`
  // adds nothing; the neighbour's key below brings the count to three.
  const std::vector<std::string> wantAsked(2, httpsAddress(home) + " " + displayFingerprint(phone.fingerprint));
  EXPECT_EQ(asked, wantAsked);

  // A neighbour's key is another phone: asked about, and refused here.
  EXPECT_FALSE(send(spoof));
  EXPECT_TRUE(spoof.requests().empty());
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_TRUE(noticesSoFar().empty()) << "the asker, not the notice, tells of new keys";

  // The origins a key stands for.
  KnownPhones known(knownFile, httpsOrigin);
  const auto origins = known.originsOf(pin);
  ASSERT_TRUE(origins);
  std::vector<std::string> want{httpsAddress(home), httpsAddress(moved)};
  // The origins come back in text order, not in the order recorded. Ports are compared as text
  // too, so one ending in :10000 comes before one ending in :9999, and the expectation has to be
  // sorted to hold for whatever ports the servers got.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*origins, want);
  EXPECT_TRUE(known.originsOf(pinOfFingerprint(neighbour.fingerprint))->empty());
}

TEST_F(TlsLink, APhoneWithAnotherKeyGetsNoByteOfTheRequest) {
  const Identity before, now;
  RawHttpServer server = tlsServer(now);
  const std::string origin = httpsAddress(server);
  // Puts the old key on record before any link exists, so the link meets this origin as a known
  // phone that now shows a different certificate.
  ASSERT_TRUE(KnownPhones(knownFile, httpsOrigin).record(origin, pinOfFingerprint(before.fingerprint)));
  const std::string file = readText(knownFile);

  const PostResult got = link()->postSigned(phoneAt(origin), "/insert", {{"text", "secret"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error.text, "手机证书已改变: " + origin + "\n手机现在出示的证书指纹:\n" +
                                        displayFingerprint(now.fingerprint) +
                                        "\n如果手机确实换了证书（例如重装了应用），在 " + knownFile + " 中删除 " +
                                        origin + " 那一行即可忘记旧的指纹，下次发送时会记住新的。");
  EXPECT_FALSE(got.error().maybeApplied);
  // On a TLS server received() holds what came through the encryption, not the handshake. Being
  // empty is stricter than having no requests: even a partial request would show.
  EXPECT_EQ(server.received(), "") << "bytes of the request reached the phone";
  EXPECT_EQ(readText(knownFile), file);
  EXPECT_TRUE(noticesSoFar().empty());
}

// However the pinned phone's address is spelt, typed or in the file, its pin
// holds: another key gets nothing and is no first contact.
TEST_F(TlsLink, EverySpellingOfAPinnedPhoneKeepsItsPin) {
  const Identity before, now;
  RawHttpServer server = tlsServer(now);
  const std::string port = std::to_string(server.port());
  const std::string pin = pinOfFingerprint(before.fingerprint);
  struct {
    std::string line;   // known_phones.txt as written
    std::string typed;  // the address the request is for
    std::string origin;
  } cases[] = {
      {"https://localhost:" + port, "https://LOCALHOST:" + port, "https://localhost:" + port},
      {"https://localhost:" + port, "https://LocalHost:0" + port + "/", "https://localhost:" + port},
      {"HTTPS://127.0.0.1:" + port + "/", "https://127.0.0.1:" + port, "https://127.0.0.1:" + port},
      {"https://LocalHost:0" + port, "https://localhost:" + port, "https://localhost:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " / " + c.typed);
    // The temporary stream is closed at the end of this statement, so the whole line is on disk
    // before the link reads it. Truncating leaves this row's pin as the only one.
    std::ofstream(knownFile, std::ios::trunc) << c.line << " " << pin << "\n";
    const PostResult got = link()->postSigned(phoneAt(c.typed), "/insert", {{"text", "secret"}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().error.text.starts_with("手机证书已改变: " + c.origin + "\n")) << got.error().error.text;
    EXPECT_EQ(readText(knownFile), c.line + " " + pin + "\n") << "nothing recorded beside it";
  }
  // One server serves all the rows and its record adds up, so a single check after the loop covers
  // each of them.
  EXPECT_EQ(server.received(), "") << "bytes of the request reached the phone";
  EXPECT_TRUE(noticesSoFar().empty());
}

TEST_F(TlsLink, KeysGivenForTheRunStandInForTheFile) {
  const Identity phone, other;
  RawHttpServer server = tlsServer(phone);
  const std::string origin = httpsAddress(server);
  for (const Identity* trusted : {&phone, &other}) {
    LinkSettings settings = linkSettingsFromEnvironment();
    // The pin is given per origin. The first round trusts the key the server really shows and
    // passes; the second trusts another and must fail, so of two posts one request arrives.
    settings.trustedPins.emplace(origin, pinOfFingerprint(trusted->fingerprint));
    const PostResult got = link(std::move(settings))->postSigned(phoneAt(origin), "/insert", {{"text", "x"}});
    if (trusted == &phone) {
      EXPECT_TRUE(got) << got.error().error.text;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().error.text, "手机证书已改变: " + origin + "\n手机现在出示的证书指纹:\n" +
                                          displayFingerprint(phone.fingerprint) + "\n它与指定信任的指纹不符。");
    EXPECT_FALSE(got.error().maybeApplied);
  }
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(knownFile)) << "the file is neither read nor written for them";
  EXPECT_TRUE(noticesSoFar().empty());
}

TEST_F(TlsLink, HttpsToAPlainReceiverSendsNothingReadable) {
  RawHttpServer plain([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  const std::string origin = httpsAddress(plain);
  const PostResult got = link()->postSigned(phoneAt(origin), "/insert", {{"text", "secret"}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().error.text.starts_with("Post \"" + origin + "/insert\": ")) << got.error().error.text;
  EXPECT_FALSE(got.error().maybeApplied);
  // This server speaks no TLS, so here received() is the raw bytes of the handshake. They are
  // copied now because the plain http post further down adds readable text to the same record.
  const std::string wire = plain.received();
  EXPECT_FALSE(wire.empty()) << "the TLS hello arrived";
  for (const char* readable : {"POST", "insert", "keyId", "secret"}) {
    EXPECT_EQ(wire.find(readable), std::string::npos) << readable;
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(knownFile));

  // The same host and port over plain http is another phone, as before.
  ASSERT_TRUE(statusOf(link()->postSigned(phoneAt(plain.address()), "/insert", {{"text", "x"}})));
  EXPECT_EQ(plain.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(knownFile));
}

TEST_F(TlsLink, ConcurrentFirstContactsRecordOneKey) {
  const Identity phone;
  RawHttpServer server = tlsServer(phone);
  const std::string origin = httpsAddress(server);
  auto shared = link();
  constexpr int kThreads = 4, kEach = 5;
  // Threads only count their failures and the test thread judges them after the join, since a
  // fatal assertion inside a thread would leave just that thread's function.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!statusOf(shared->postSigned(phoneAt(origin), "/insert", {{"text", "x"}}))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
  // Several threads can meet the unknown key at the same moment; still, the 4 x 5 = 20 posts must
  // end in one notice and one line.
  EXPECT_EQ(noticesSoFar().size(), 1u);
  EXPECT_EQ(readText(knownFile), origin + " " + pinOfFingerprint(phone.fingerprint) + "\n");
}

TEST_F(TlsLink, RedirectsStayOnTheEncryptedOrigin) {
  const Identity phone;
  RawHttpServer plain([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  const std::string downgrade = "http://" + plain.address() + "/insert";
  // /insert is sent on to a path on the same origin, which falls through to the 204, while /input
  // points to the plain server. Both codes tell a client to repeat the method and body, so
  // following the second would send the signed request in the clear.
  RawHttpServer server = tlsServer(phone, [&](const RawRequest& req) {
    if (req.target == "/insert") return rawResponse("307 Temporary Redirect", "", "Location: /v2/insert\r\n");
    if (req.target == "/input") return rawResponse("308 Permanent Redirect", "", "Location: " + downgrade + "\r\n");
    return rawResponse("204 No Content", "");
  });
  const std::string origin = httpsAddress(server);
  auto l = link();
  EXPECT_TRUE(statusOf(l->postSigned(phoneAt(origin), "/insert", {{"text", "x"}})));
  const PostResult got = l->postSigned(phoneAt(origin), "/input", {{"delete", 0}, {"insert", "x"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error.text, "Post \"" + origin + "/input\": 拒绝重定向到其他主机或端口: " + downgrade);
  // The phone did receive this request, but answered it with a redirect instead of acting on it,
  // so it counts as not applied.
  EXPECT_FALSE(got.error().maybeApplied);
  EXPECT_EQ(plain.received(), "") << "https never falls back to http";
}

}  // namespace
}  // namespace qwibit
