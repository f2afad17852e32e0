/*
 * Pins down the text form of a pairing invite in both directions. One table of key ids, names and
 * expected URIs drives pairingUri and then parsePairingUri, so writer and reader are held to the
 * same bytes, and the README is searched for the same URIs. The other tests feed the reader alone:
 * first odd but valid input, then malformed links with the exact error text for each.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pairing/pairing_uri.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

Bytes testPoint() { return hexDecode(kTestPointHex).value(); }

// The test key's point in base64url: "-" and "_" where base64 has "+" and "/".
constexpr std::string_view kTestKeyUrl =
    "BGD-1LolWp0xyWHrdMY1bWjASbiSO2H6bOZpYi5g8p-2eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk";

struct UriCase {
  const char* keyId;
  const char* name;
  std::string uri;
};

// Rows are used by position: the README test takes the first two, so a new row belongs at the end.
const UriCase kUriCases[] = {
    // The README's worked example.
    {"desktop-v1", "studio.local",
     "qwibit://pair?v=1&kid=desktop-v1&key=" + std::string(kTestKeyUrl) + "&name=studio.local"},
    // Every byte but A-Z a-z 0-9 - . _ ~ is encoded, a space as %20 and "+"
    // as %2B (a form decoder would read a raw "+" as a space).
    {"书房 1/a+b", "李雷的 Mac",
     "qwibit://pair?v=1&kid=%E4%B9%A6%E6%88%BF%201%2Fa%2Bb&key=" + std::string(kTestKeyUrl) +
         "&name=%E6%9D%8E%E9%9B%B7%E7%9A%84%20Mac"},
    {"a&b=c#d?e%f~g", "", "qwibit://pair?v=1&kid=a%26b%3Dc%23d%3Fe%25f~g&key=" + std::string(kTestKeyUrl) + "&name="},
};

// The empty name in the last row must come back as an empty string, since "name=" is present and
// only a URI without that member is refused.
TEST(PairingUri, KnownKeyGivesTheseBytes) {
  for (const auto& c : kUriCases) {
    SCOPED_TRACE(c.keyId);
    EXPECT_EQ(pairingUri(c.keyId, testPoint(), c.name), c.uri);
    auto read = parsePairingUri(c.uri);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, (PairingInvite{c.keyId, testPoint(), c.name}));
  }
}

// An unreadable README leaves the stream empty, so both searches return npos and the test fails
// instead of passing unnoticed.
TEST(PairingUri, TheReadmeShowsTheWorkedExample) {
  std::ifstream in(std::string(QWIBIT_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  for (const auto& c : {kUriCases[0], kUriCases[1]}) {
    EXPECT_NE(readme.str().find(c.uri), std::string::npos) << c.uri;
  }
}

// Escapes are decoded with lowercase hex digits too (%2f gives "/") and where none was needed (%41
// gives "A"). The unknown "later" may lack its "=", while a known member such as kid may not.
TEST(PairingUri, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  auto read = parsePairingUri("qwibit://pair?name=%41b&x=1&key=" + std::string(kTestKeyUrl) + "&later&v=1&kid=k%2f");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, (PairingInvite{"k/", testPoint(), "Ab"}));
}

// Each row but the empty one and the wrong prefixes has one defect, so the message shows which
// check fired. In "kid=a%2" the escape ends with the member and must not run on into "&key". The
// version of 100 nines is refused without being echoed, unlike v=2. The base64 offsets count from
// 0: in "BGD+1Lol" the "+" is byte 3.
TEST(PairingUri, RefusesWhatIsNotAPairingUri) {
  // Starts with "&" so that it can follow directly on the kid value in the rows below.
  const std::string key = "&key=" + std::string(kTestKeyUrl);
  struct {
    std::string uri;
    std::string error;  // after "配对链接无效："
  } cases[] = {
      {"", "应以 qwibit://pair? 开头"},
      {"QWIBIT://pair?v=1&kid=a" + key + "&name=", "应以 qwibit://pair? 开头"},
      {"https://pair?v=1&kid=a" + key + "&name=", "应以 qwibit://pair? 开头"},
      {"qwibit://pair?v=1" + key + "&name=", "缺少成员 kid"},
      {"qwibit://pair?v=1&kid=a&name=", "缺少成员 key"},
      {"qwibit://pair?v=1&kid=a" + key, "缺少成员 name"},
      {"qwibit://pair?kid=a" + key + "&name=", "缺少成员 v"},
      {"qwibit://pair?v=1&kid=a&kid=b" + key + "&name=", "成员 kid 重复"},
      {"qwibit://pair?v=1&kid" + key + "&name=", "成员 kid 缺少 \"=\""},
      {"qwibit://pair?v=2&kid=a" + key + "&name=", "不支持的版本 v=2"},
      {"qwibit://pair?v=" + std::string(100, '9') + "&kid=a" + key + "&name=", "不支持的版本"},
      {"qwibit://pair?v=1&kid=" + key + "&name=", "kid 为空"},
      {"qwibit://pair?v=1&kid=%zz" + key + "&name=", "kid 的百分号编码无效"},
      {"qwibit://pair?v=1&kid=a%2" + key + "&name=", "kid 的百分号编码无效"},
      {"qwibit://pair?v=1&kid=a" + key + "&name=%FF", "name 不是有效的 UTF-8"},
      {"qwibit://pair?v=1&kid=a&key=BGD+1Lol&name=", "key 不是无填充的 base64url：illegal base64 data at input byte 3"},
      {"qwibit://pair?v=1&kid=a&key=Zg==&name=", "key 不是无填充的 base64url：illegal base64 data at input byte 2"},
  };
  // The whole message is compared, prefix included, so rewording an error in the parser means
  // changing its row here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto read = parsePairingUri(c.uri);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "配对链接无效：" + c.error);
  }
}

}  // namespace
}  // namespace qwibit
