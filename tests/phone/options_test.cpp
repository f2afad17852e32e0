/*
 * Turns argument lists into phone options and listen addresses into announcement scopes, and
 * checks the results. Most tests walk a table: each row's arguments go through parseOptions
 * together with an optional environment string, and the outcome is either filled options, compared
 * field by field, or an error whose whole text must match. Options that were not given show up as
 * defaults or as empty optionals, so the caller can tell them apart. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/socket.h>

#include "announced_name.h"
#include "discovery/announcer.h"
#include "phone_options.h"

namespace qwibit::phone {
namespace {

// The environment string supplies the key id when --key-id is absent. " \t" trims to nothing and
// so falls back to desktop-v1, while --key-id x wins over lab-2.
TEST(PhoneOptions, ReadsEachOptionInBothForms) {
  struct {
    std::vector<std::string_view> args;
    const char* env;
    std::string listen;
    int port;
    std::string keyId;
    // Empty means the option was not given; the parser sets no default path.
    std::optional<std::string> keyFile, pubkeyFile;
  } cases[] = {
      {{}, nullptr, "127.0.0.1", 5050, "desktop-v1", {}, {}},
      {{}, "  lab-2\u3000", "127.0.0.1", 5050, "lab-2", {}, {}},  // trimmed of Unicode white space
      {{}, " \t", "127.0.0.1", 5050, "desktop-v1", {}, {}},
      {{"--key-id", "x"}, "lab-2", "127.0.0.1", 5050, "x", {}, {}},
      {{"--listen", "::1", "--port", "0"}, nullptr, "::1", 0, "desktop-v1", {}, {}},
      {{"--listen=0.0.0.0", "--port=65535"}, nullptr, "0.0.0.0", 65535, "desktop-v1", {}, {}},
      {{"--key", "k.txt"}, nullptr, "127.0.0.1", 5050, "desktop-v1", "k.txt", {}},
      {{"--pubkey=p.pem"}, nullptr, "127.0.0.1", 5050, "desktop-v1", {}, "p.pem"},
  };
  for (const auto& c : cases) {
    const auto got = parseOptions(c.args, c.env);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->listen, c.listen);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->keyId, c.keyId);
    EXPECT_EQ(got->keyFile, c.keyFile);
    EXPECT_EQ(got->pubkeyFile, c.pubkeyFile);
  }
  // The URI is read when the key is loaded (tests/pairing/pairing_tools.py).
  EXPECT_EQ(parseOptions({"--pair", "qwibit://pair?v=1"}, nullptr)->pairUri, "qwibit://pair?v=1");
  const ServerLimits defaults = parseOptions({}, nullptr)->limits;
  EXPECT_EQ(defaults.connections, 1024u);
  EXPECT_EQ(defaults.connectionsPerAddress, 32u);
  // One call mixes both spellings, a separate value and one after "=".
  const ServerLimits lowered = parseOptions({"--max-connections", "64", "--max-per-address=1"}, nullptr)->limits;
  EXPECT_EQ(lowered.connections, 64u);
  EXPECT_EQ(lowered.connectionsPerAddress, 1u);
  EXPECT_TRUE(parseOptions({"--help"}, nullptr)->help);
  EXPECT_TRUE(parseOptions({"--version"}, nullptr)->version);
}

// --tls moves the default port from 5050 to 5051, but a given port wins whichever comes first. The
// row with --port=5050 shows that a port given explicitly counts as given even when it equals the
// plain default.
TEST(PhoneOptions, TlsOnItsOwnPortUnlessGiven) {
  struct {
    std::vector<std::string_view> args;
    int port;
    std::optional<std::string> cert, certKey;
  } cases[] = {
      {{"--tls"}, 5051, {}, {}},
      {{"--port", "0", "--tls"}, 0, {}, {}},
      {{"--tls", "--port=5050"}, 5050, {}, {}},
      {{"--tls", "--cert", "c.pem", "--cert-key=k.pem"}, 5051, "c.pem", "k.pem"},
  };
  for (const auto& c : cases) {
    const auto got = parseOptions(c.args, nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_TRUE(got->tls);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->certFile, c.cert);
    EXPECT_EQ(got->certKeyFile, c.certKey);
  }
  EXPECT_FALSE(parseOptions({}, nullptr)->tls);
}

TEST(PhoneOptions, AnnouncedUnderTheHostNameUnlessNamedOrTurnedOff) {
  // The parser leaves the name empty instead of filling in the host name, so a missing --name
  // stays visible to the caller.
  EXPECT_EQ(parseOptions({}, nullptr)->name, std::nullopt);
  EXPECT_TRUE(parseOptions({}, nullptr)->advertise);
  EXPECT_EQ(parseOptions({"--name", "小米 13"}, nullptr)->name, "小米 13");
  // The limit is in bytes, not characters: 小米 13 takes 3 + 3 + 1 + 2 = 9. Here 63 bytes pass, and
  // one more is refused.
  const std::string longest = "--name=" + std::string(63, 'n');
  EXPECT_EQ(parseOptions({longest}, nullptr)->name, std::string(63, 'n'));
  const std::string tooLong = longest + "n";
  EXPECT_FALSE(parseOptions({tooLong}, nullptr));
  EXPECT_FALSE(parseOptions({"--no-advertise"}, nullptr)->advertise);
  const std::string host = defaultAnnouncedName();
  EXPECT_FALSE(host.empty());
  // The default keeps to the same 1 to 63 bytes that --name accepts.
  EXPECT_LE(host.size(), 63u);
}

TEST(AnnounceScope, NotOnLoopbackElseWhereTheAddressIs) {
  struct {
    const char* listen;
    bool announced;
    int family;
  } cases[] = {
      {"127.0.0.1", false, AF_UNSPEC}, {"127.8.9.10", false, AF_UNSPEC}, {"::1", false, AF_UNSPEC},
      {"localhost", false, AF_UNSPEC}, {"0.0.0.0", true, AF_INET},       {"::", true, AF_UNSPEC},
      {"192.0.2.99", true, AF_INET},   {"2001:db8::9", true, AF_INET6},  {"phone.example", true, AF_UNSPEC},
  };
  for (const auto& c : cases) {
    const AnnounceScope scope = announceScope(c.listen);
    EXPECT_EQ(scope.announced, c.announced) << c.listen;
    // The family in the rows that are not announced is a filler and is not compared.
    if (!c.announced) continue;
    EXPECT_EQ(scope.family, c.family) << c.listen;
    // No interface here holds these: every interface.
    EXPECT_EQ(scope.interfaceIndex, 0u) << c.listen;
  }
}

// A value is taken as it comes, even with a leading dash: "--port" "-1" fails on the range, not as
// a missing value. Numbers must fill the whole argument, so "80x" and "8 " are refused. Options
// that exclude each other are refused in either order, and the text quotes the offending value
// unchanged, even the invalid byte \xff.
TEST(PhoneOptions, RefusesWithOneLine) {
  struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--verbose"}, "未知选项: --verbose"},
      {{"serve"}, "未知选项: serve"},
      {{"--port"}, "--port 需要一个值"},
      {{"--port", "-1"}, "--port 需要 0 到 65535 之间的整数，不是 \"-1\""},
      {{"--port", "65536"}, "--port 需要 0 到 65535 之间的整数，不是 \"65536\""},
      {{"--port", "80x"}, "--port 需要 0 到 65535 之间的整数，不是 \"80x\""},
      {{"--listen="}, "--listen 需要一个地址"},
      {{"--key-id", ""}, "--key-id 需要一个值"},
      {{"--name="}, "--name 需要 1 到 63 字节的 UTF-8 名字，不是 \"\""},
      {{"--name", std::string_view("\xff")}, "--name 需要 1 到 63 字节的 UTF-8 名字，不是 \"\xff\""},
      {{"--no-advertise=1"}, "--no-advertise 不带值"},
      {{"--help=yes"}, "--help 不带值"},
      {{"--key", "a", "--pubkey", "b"}, "--key 和 --pubkey 不能一起使用"},
      {{"--pair", "u", "--key", "a"}, "--pair 不能与 --key 或 --pubkey 一起使用"},
      {{"--pubkey=b", "--pair=u"}, "--pair 不能与 --key 或 --pubkey 一起使用"},
      {{"--pair", "u", "--key-id", "x"}, "--pair 自带 key id，不能与 --key-id 一起使用"},
      {{"--pair"}, "--pair 需要一个值"},
      {{"--tls=yes"}, "--tls 不带值"},
      {{"--tls", "--cert", "c.pem"}, "--cert 和 --cert-key 要一起使用"},
      {{"--tls", "--cert-key", "k.pem"}, "--cert 和 --cert-key 要一起使用"},
      {{"--cert", "c.pem", "--cert-key", "k.pem"}, "--cert 和 --cert-key 需要 --tls"},
      {{"--max-connections", "0"}, "--max-connections 需要 1 到 1000000 之间的整数，不是 \"0\""},
      {{"--max-connections=1000001"}, "--max-connections 需要 1 到 1000000 之间的整数，不是 \"1000001\""},
      {{"--max-per-address", "-3"}, "--max-per-address 需要 1 到 1000000 之间的整数，不是 \"-3\""},
      {{"--max-per-address", "8 "}, "--max-per-address 需要 1 到 1000000 之间的整数，不是 \"8 \""},
  };
  for (const auto& c : cases) {
    const auto got = parseOptions(c.args, nullptr);
    // Must hold before error() is read, so a row that parses by mistake stops the test here.
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().text, c.error);
  }
}

}  // namespace
}  // namespace qwibit::phone
