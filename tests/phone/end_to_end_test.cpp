/*
 * Drives the receiver from outside in two ways: in-process through RunningPhone, with requests
 * made by the desktop's DeviceLink, and as the real qwibit-phone program in a child process, read
 * line by line and called over HTTP. Key files are written first, because the receiver or program
 * loads its public key from them at start. The tests share the folder named by HOME, which holds
 * the key files and the program's state, so a second start can be checked against what the first
 * one left. Program tests ask for port 0 and learn the real one from the first printed line, which
 * therefore has to be read before a request is sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/executable_dir.h"
#include "common/version.h"
#include "config/user_config_dir.h"
#include "device/device_link.h"
#include "device/phone_address.h"
#include "keys/key_provisioning.h"
#include "phone_support.h"
#include "public_key.h"
#include "tls_identity.h"

namespace qwibit::phone {
namespace {

using test::RunningPhone;
using Json = nlohmann::json;

// Counts up from 0x50, one byte per step, until the mask has kRevealMaskSize bytes, so each run
// scrambles the test key the same way.
Bytes testMask() {
  Bytes mask;
  for (std::uint8_t b = 0x50; mask.size() < kRevealMaskSize; ++b) mask.push_back(b);
  return mask;
}

// Uses EXPECT because ASSERT needs a void function and this one returns the path. A failed write
// is reported here, yet the caller goes on and will fail again when it loads the key.
std::string writeTestSettings(const std::filesystem::path& path) {
  EXPECT_TRUE(writeKeySettingsFile(path, scrambleKeyText(test::kTestKeyText, testMask(), kKeyFragmentSize), true));
  return path.string();
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
// the function returns and a program started next reads the whole text.
void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The desktop's own request code against the receiver, every endpoint in
// turn, over HTTP and over HTTPS, with the key settings where the desktop
// looks first.
TEST(EndToEnd, DesktopRequestsEditTheHeldText) {
  // A proxy set on the machine would draw the desktop client's loopback requests away from the
  // receiver, so these go before the link is built.
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  // Has to exist before publicKeyFromDesktopSettings() below is called.
  writeTestSettings(std::filesystem::path(appConfigDir().value()) / "desktop_key.txt");
  for (const bool tls : {false, true}) {
    std::optional<TlsIdentity> identity;
    if (tls) identity = makeSelfSignedIdentity().value();
    // A new receiver for each pass, so the second one also starts from an empty text. It runs on
    // the system clock because the link signs with the real time.
    RunningPhone phone(publicKeyFromDesktopSettings().value(), "desktop-v1", systemClock, {}, identity);
    const std::string address = (tls ? "https://" : "") + phone.address();
    DeviceLink link(linkSettingsFromEnvironment());

    // The steps build on each other: each `want` is the whole text after that step. Counts are in
    // code points, neither bytes nor visible characters: deleting 1 from 你好👍🏽 takes only the skin
    // tone and leaves 你好👍, and deleting 2 more takes 👍 and 好. /key/return puts its text first and
    // the line break after it. A count beyond what is held, 200 here or 3 on an empty text,
    // empties the text and is no error.
    const struct {
      std::string path;
      FieldMap fields;
      std::string want;
    } steps[] = {
        {"/insert", {{"text", std::string("你好👍🏽")}}, "你好👍🏽"},
        {"/delete", {{"count", std::int64_t{1}}}, "你好👍"},
        {"/input", {{"delete", std::int64_t{2}}, {"insert", std::string("é\"<&>\t/")}}, "你é\"<&>\t/"},
        {"/key/return", {{"text", std::string("")}}, "你é\"<&>\t/\n"},
        {"/key/return", {{"text", std::string("第二行")}}, "你é\"<&>\t/\n第二行\n"},
        {"/input", {{"delete", std::int64_t{0}}, {"insert", std::string("\u2028x")}}, "你é\"<&>\t/\n第二行\n\u2028x"},
        {"/delete", {{"count", std::int64_t{200}}}, ""},
        {"/input", {{"delete", std::int64_t{3}}, {"insert", std::string("a")}}, "a"},
    };
    for (const auto& s : steps) {
      const Status sent = statusOf(link.postSigned(phoneAt(address), s.path, s.fields));
      // Stops at the first failure, since every later step expects the text this one leaves.
      ASSERT_TRUE(sent.has_value()) << address << s.path << ": " << sent.error().text;
      EXPECT_EQ(phone.receiver.text(), s.want) << "after " << address << s.path;
      // Reading the text back with GET is done in the plain pass only; over TLS the comparison
      // just above still covers the edit.
      if (tls) continue;
      const auto res = phone.client().Get("/text");
      ASSERT_TRUE(res);
      EXPECT_EQ(Json::parse(res->body), Json({{"text", s.want}})) << "after " << s.path;
    }
  }
}

// The desktop reports the receiver's answer as "<method> <path> failed: ...".
TEST(EndToEnd, DesktopSeesTheReasonOfARejection) {
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  writeTestSettings(std::filesystem::path(appConfigDir().value()) / "desktop_key.txt");
  // The key matches the one the link signs with and only the id differs, so the refusal can come
  // from nothing but the id.
  RunningPhone phone(publicKeyFromDesktopSettings().value(), "lab-2");
  DeviceLink link(linkSettingsFromEnvironment());
  const Status sent = statusOf(link.postSigned(phoneAt(phone.address()), "/insert", {{"text", std::string("x")}}));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "POST /insert failed: 401 Unauthorized unknown key id");
}

// A PEM file and a scrambled settings file must yield the same public key, shown by having both
// accept one signature.
TEST(KeySources, AllGiveTheKeyThatVerifies) {
  const std::filesystem::path dir = std::getenv("HOME");
  writeText(dir / "pub.pem", test::kTestPublicPem);
  const std::string settings = writeTestSettings(dir / "elsewhere" / "keys.txt");
  const PkeyHandle key = test::testPrivateKey();
  // Signed once and verified twice. That works because each source gets its own verifier below: a
  // shared one would refuse the second use as a replayed nonce.
  const Json body = test::signedJson(key.get(), "/insert", {{"text", "a"}});
  // Not const, so that each key handle can be moved out into its verifier.
  Result<PkeyHandle> sources[] = {publicKeyFromPemFile((dir / "pub.pem").string()),
                                  publicKeyFromSettingsFile(settings)};
  for (auto& loaded : sources) {
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
    EnvelopeVerifier verifier(std::move(*loaded), "desktop-v1", test::fixedClock);
    EXPECT_TRUE(verifier.verify("/insert", body).has_value());
  }
}

// Covers a well-formed key on the wrong curve, a file that is no PEM, a settings file with an
// unusable mask, and a file that was never written. The first and last also pin the message, which
// has to name the path.
TEST(KeySources, ReportWhyAKeyCannotBeLoaded) {
  const std::filesystem::path dir = std::getenv("HOME");
  // A P-384 public key.
  writeText(dir / "p384.pem",
            "-----BEGIN PUBLIC KEY-----\n"
            "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAElKJA+oPc7UFHOhPCw86FHy99PA5vPplU\n"
            "dTbJYWLrYVoj0sbfY8XeMHF3wRInHFghmoPnEMee8RLY9zGk19GklII73fATQ3fP\n"
            "/0xZ7GORLEKYqIC3dYEslntRY3FTqvie\n"
            "-----END PUBLIC KEY-----\n");
  writeText(dir / "garbage.pem", "not a key\n");
  writeText(dir / "bad_settings.txt", "revealMask=zz\n");
  const std::string missing = (dir / "missing.pem").string();

  const auto p384 = publicKeyFromPemFile((dir / "p384.pem").string());
  ASSERT_FALSE(p384.has_value());
  EXPECT_TRUE(p384.error().text.starts_with((dir / "p384.pem").string() + ": ")) << p384.error().text;
  EXPECT_FALSE(publicKeyFromPemFile((dir / "garbage.pem").string()).has_value());
  EXPECT_FALSE(publicKeyFromSettingsFile((dir / "bad_settings.txt").string()).has_value());
  const auto absent = publicKeyFromPemFile(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().text, "open " + missing + ": no such file or directory");
}

// Looks beside the running test binary, so the two have to be built into the same folder.
std::string phoneProgram() { return executableDir().value() + "/qwibit-phone"; }

// The program itself: its first line names the port it got, and it serves.
TEST(Program, PrintsWhereItListensThenServes) {
  const std::filesystem::path dir = std::getenv("HOME");
  writeText(dir / "pub.pem", test::kTestPublicPem);
  // Port 0 lets the system pick a free port, so the test can't collide with another listener.
  test::ChildProcess phone(phoneProgram(),
                           {"--port", "0", "--pubkey", (dir / "pub.pem").string(), "--key-id", "lab-2"});
  ASSERT_TRUE(phone.started());
  const auto first = phone.readLine();
  ASSERT_TRUE(first.has_value()) << phone.err();
  // The matches point into `*first`, so that string has to outlive every use of `m`.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*first, m, std::regex(R"(正在监听 http://127\.0\.0\.1:(\d+))"))) << *first;
  const int port = std::stoi(m[1]);
  EXPECT_EQ(phone.readLine(), R"(key id: "lab-2")");

  const PkeyHandle key = test::testPrivateKey();
  // The id has to equal the one given by --key-id, and the time has to be the real one, since the
  // program checks it against its own clock.
  const Json body = test::signedJson(key.get(), "/key/return", {{"text", "你好"}},
                                     {.keyId = "lab-2", .ts = std::to_string(systemClock())});
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5);
  const auto res = client.Post("/key/return", body.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204) << res->body;
  // The line break of the held text is printed as a backslash and an n, so one text stays one
  // output line.
  EXPECT_EQ(phone.readLine(), R"(text: "你好\n")");
  phone.terminate();
}

// With --tls it serves HTTPS with a certificate made in its state folder on
// first use, prints its fingerprint, and keeps it across restarts.
TEST(Program, ServesHttpsWithTheSameKeyAcrossRestarts) {
  const std::filesystem::path dir = std::getenv("HOME");
  writeText(dir / "pub.pem", test::kTestPublicPem);
  const std::string state = (dir / ".local/state/qwibit-phone").string();
  std::string fingerprint;
  // Run 0 finds no identity and makes one; run 1 has to find and reuse it.
  for (int run = 0; run < 2; ++run) {
    test::ChildProcess phone(phoneProgram(), {"--tls", "--port", "0", "--pubkey", (dir / "pub.pem").string()});
    ASSERT_TRUE(phone.started());
    const auto first = phone.readLine();
    ASSERT_TRUE(first.has_value()) << phone.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*first, m, std::regex(R"(正在监听 https://127\.0\.0\.1:(\d+))"))) << *first;
    EXPECT_EQ(phone.readLine(), R"(key id: "desktop-v1")");
    const auto printed = phone.readLine();
    ASSERT_TRUE(printed.has_value());
    // Read from the certificate file in the first run only, after the program has printed its
    // fingerprint and the file therefore exists. Run 1 is compared with this same value, so a
    // newly made certificate would show.
    if (run == 0) {
      const auto own = readIdentity(state + "/tls_cert.pem", state + "/tls_key.pem");
      ASSERT_TRUE(own) << own.error().text;
      fingerprint = displayFingerprint(certificateFingerprint(own->certificatePem).value());
    }
    EXPECT_EQ(*printed, "证书指纹: " + fingerprint) << "run " << run;

    httplib::Client plain("127.0.0.1", std::stoi(m[1]));
    // Bounds the wait in case the TLS side stays silent instead of closing.
    plain.set_read_timeout(2);
    EXPECT_FALSE(plain.Get("/text")) << "plain HTTP is not served beside HTTPS";
    phone.terminate();
  }
}

// The program with the public test key, started in the test's HOME; its
// port, once it has printed where it listens.
class ProgramPhone {
 public:
  // A constructor can't use ASSERT, so a program that fails to start leaves `port` at 0, and each
  // test checks that before going on.
  explicit ProgramPhone(std::vector<std::string> extra = {}) {
    const std::filesystem::path dir = std::getenv("HOME");
    writeText(dir / "pub.pem", test::kTestPublicPem);
    std::vector<std::string> args = {"--port", "0", "--pubkey", (dir / "pub.pem").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    process.emplace(phoneProgram(), args);
    const auto first = process->readLine();
    std::smatch m;
    if (first && std::regex_match(*first, m, std::regex(R"(正在监听 http://127\.0\.0\.1:(\d+))")))
      port = std::stoi(m[1]);
    // Taken off here so that the next line a test reads is the first one about a text.
    process->readLine();  // the key id
  }

  // Each call gives a new client with a connection of its own; a test that sends many requests
  // keeps one.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5);
    return c;
  }

  std::optional<test::ChildProcess> process;
  int port = 0;
};

// Joins status and body so that one comparison checks both: an accepted request gives "204 " with
// the space and an empty body. When no answer came, it gives the name of the transport error.
std::string outcome(const httplib::Result& res) {
  return res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error());
}

// A request taken before a restart is refused after it, within the window:
// the nonces are kept in the state folder.
TEST(Program, RefusesAReplayAfterARestart) {
  const PkeyHandle key = test::testPrivateKey();
  // Serialized once, so all three posts below carry the same nonce, time and signature.
  const std::string body =
      test::signedJson(key.get(), "/insert", {{"text", "一次"}}, {.ts = std::to_string(systemClock())}).dump();
  {
    ProgramPhone phone;
    ASSERT_NE(phone.port, 0) << phone.process->err();
    EXPECT_EQ(outcome(phone.client().Post("/insert", body, "application/json")), "204 ");
    EXPECT_EQ(outcome(phone.client().Post("/insert", body, "application/json")), "401 replayed nonce\n");
    phone.process->terminate();
  }
  // Same HOME, hence the same state folder. The new process starts with empty memory, so it can
  // know the nonce only from what was kept there.
  ProgramPhone restarted;
  ASSERT_NE(restarted.port, 0) << restarted.process->err();
  EXPECT_EQ(outcome(restarted.client().Post("/insert", body, "application/json")), "401 replayed nonce\n");
  // The held text does not survive a restart, and the refused replay has not edited it.
  EXPECT_EQ(outcome(restarted.client().Get("/text")), R"(200 {"text":""})");
  restarted.process->terminate();
}

TEST(Program, DoesNotStartWithoutItsNonceJournal) {
  const std::string state = std::string(std::getenv("HOME")) + "/.local/state/qwibit-phone";
  // A directory where the journal file belongs makes reading it fail, whatever rights the test
  // runs with.
  std::filesystem::create_directories(state + "/nonce_journal.txt");
  ProgramPhone phone;
  // No listening line was printed, so the port stayed 0; the program then ends by itself with code
  // 1.
  EXPECT_EQ(phone.port, 0);
  EXPECT_EQ(phone.process->wait(), 1);
  EXPECT_EQ(phone.process->err(),
            "qwibit-phone: nonce 记录不可用，为防止重放而停止: read " + state + "/nonce_journal.txt: is a directory\n");
}

// Nobody reads its standard output: it answers all the same, drops lines it
// can't hold and says how many in their place.
TEST(Program, AnswersWhileNobodyReadsItsOutput) {
  ProgramPhone phone;
  ASSERT_NE(phone.port, 0) << phone.process->err();
  const PkeyHandle key = test::testPrivateKey();
  auto client = phone.client();
  // Each line holds the whole text: 200 of them make about 10 MiB, more than
  // the queue holds.
  const std::string chunk(512, 'x');
  // Request i prints a line of about 512 × i bytes, so the last alone is some 100 KiB. Nothing is
  // read until all 200 are answered.
  for (int i = 0; i < 200; ++i) {
    const Json body = test::signedJson(key.get(), "/insert", {{"text", chunk}}, {.ts = std::to_string(systemClock())});
    ASSERT_EQ(outcome(client.Post("/insert", body.dump(), "application/json")), "204 ") << "request " << i;
  }
  // Counts the lines that got through, up to the first that is not a text, which has to be the
  // notice of dropped ones.
  int texts = 0;
  std::optional<std::string> line;
  while ((line = phone.process->readLine(std::chrono::seconds(5))) && line->starts_with("text: ")) ++texts;
  ASSERT_TRUE(line) << "no line after " << texts << " texts";
  std::smatch m;
  // The failure message is cut to 80 bytes, as the line could be a very long text.
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"((\d+)条输出已丢弃)"))) << line->substr(0, 80);
  // Each request is either printed or counted as dropped: with 60 lines read, the notice has to
  // say 140.
  EXPECT_EQ(texts + std::stoi(m[1]), 200);
  phone.process->terminate();
}

// Exit codes tell the cases apart: 0 for an answered option, 2 for a wrong command line, 1 for a
// start that failed.
TEST(Program, AnswersOptionsWithoutServing) {
  struct {
    std::vector<std::string> args;
    int code;
    std::string out;  // start of standard output
    std::string err;  // the whole of standard error
  } cases[] = {
      {{"--version"}, 0, std::string("qwibit-phone ") + kVersion + "\n", ""},
      {{"--help"}, 0, "用法: qwibit-phone [选项]\n", ""},
      {{"--port", "0", "--frobnicate"}, 2, "", "qwibit-phone: 未知选项: --frobnicate（用 --help 查看用法）\n"},
      {{"--port", "http"},
       2,
       "",
       "qwibit-phone: --port 需要 0 到 65535 之间的整数，不是 \"http\"（用 --help 查看用法）\n"},
      {{"--port", "0", "--pubkey", "/nonexistent/pub.pem"},
       1,
       "",
       "qwibit-phone: open /nonexistent/pub.pem: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    test::ChildProcess program(phoneProgram(), c.args);
    ASSERT_TRUE(program.started());
    // Waits for the end first, so that both outputs are complete when compared.
    EXPECT_EQ(program.wait(), c.code) << c.args.back();
    // Only the start is compared, so the rest of the help text may change freely; an empty `out`
    // matches anything.
    EXPECT_TRUE(program.out().starts_with(c.out)) << c.args.back() << ": " << program.out();
    EXPECT_EQ(program.err(), c.err) << c.args.back();
  }
}

}  // namespace
}  // namespace qwibit::phone
