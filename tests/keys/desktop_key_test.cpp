#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::testing;

Bytes hex(std::string_view h) {
  auto b = hexDecode(h);
  EXPECT_TRUE(b) << h;
  return b.value_or(Bytes{});
}

std::string pointHexOf(const SigningKey& key) {
  auto point = publicPointUncompressed(key);
  EXPECT_TRUE(point) << point.error().text;
  return point ? hexEncode(*point) : std::string();
}

TEST(RevealEmbeddedString, CounterRunsOnAcrossFragments) {
  const Bytes mask = hex(kTestMaskHex);
  struct {
    const char* name;
    std::vector<const char*> fragments;
    std::string expected;
  } cases[] = {
      {"four of 11",
       {"d9c089d396e0f191ccfbf0", "d9f4eee8f7ea86fae4df90", "94f3d49dd69491e2daf9ce", "98ddc7e4c8f8e2e9cde59c"},
       std::string(kTestKeyText)},
      // A counter restarted at each fragment would garble all but the first.
      {"uneven, one empty",
       {"d9c089d396", "", "e0f191ccfbf0d9f4eee8f7ea86fae4df90", "94f3d49dd69491e2daf9ce98ddc7e4c8f8e2e9cde59c"},
       std::string(kTestKeyText)},
      {"one longer than the mask",
       {"d4c9c783d5d0cfc4c389c8d9c3dac08fd6deca93ded5ccd2d084cad0c2da"},
       "the quick brown fox jumps over"},
      {"a character split between fragments", {"63", "08"}, "\xc3\xa9"},
      {"no fragments", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> fragments;
    for (const char* f : c.fragments) fragments.push_back(hex(f));
    EXPECT_EQ(revealEmbeddedString(fragments, mask), c.expected);
  }
}

TEST(ScrambleKeyText, IsUndoneByReveal) {
  const Bytes mask = hex(kTestMaskHex);
  const KeySettings s = scrambleKeyText(kTestKeyText, mask, kKeyFragmentSize);
  ASSERT_EQ(s.fragments.size(), 4u);
  std::string joined;
  for (const auto& f : s.fragments) {
    EXPECT_EQ(f.size(), 11u);
    if (!joined.empty()) joined += ',';
    joined += hexEncode(f);
  }
  EXPECT_EQ(joined, kTestFragmentsHex);
  EXPECT_EQ(revealEmbeddedString(s.fragments, s.revealMask), kTestKeyText);
}

TEST(PrivateKeyFromBase64, RejectsWhatIsNotAP256Scalar) {
  const std::string lengthMsg = "内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 ";
  const std::string invalidMsg = "内置私钥不是有效的 P-256 私钥";
  struct {
    const char* name;
    const char* keyText;
    std::string error;  // empty: accepted
  } cases[] = {
      {"31 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", lengthMsg + "31 字节"},
      {"33 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", lengthMsg + "33 字节"},
      {"empty", "", lengthMsg + "0 字节"},
      {"zero", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", invalidMsg},
      {"the group order n", "/////wAAAAD//////////7zm+q2nF56E87nKwvxjJVE=", invalidMsg},
      {"all ones, above n", "//////////////////////////////////////////8=", invalidMsg},
      {"bad character",
       "ya+p*EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE=", "解析内置私钥失败: illegal base64 data at input byte 4"},
      {"padding missing", "ya+p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE",
       "解析内置私钥失败: illegal base64 data at input byte 40"},
      {"line feed after it", "ya+p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE=\n",
       "解析内置私钥失败: illegal base64 data at input byte 44"},
      {"n-1, the largest valid", "/////wAAAAD//////////7zm+q2nF56E87nKwvxjJVA=", ""},
      {"1, the smallest valid", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = privateKeyFromBase64(c.keyText);
    if (c.error.empty()) {
      EXPECT_TRUE(key) << key.error().text;
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().text, c.error);
    }
  }
}

TEST(PrivateKeyFromBase64, KeepsTheDecoderErrorAsCause) {
  auto key = privateKeyFromBase64("ya+p*EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE=");
  ASSERT_FALSE(key);
  ASSERT_TRUE(key.error().cause);
  EXPECT_EQ(key.error().cause->text, "illegal base64 data at input byte 4");
}

TEST(PrivateKeyFromBase64, ComputesThePublicPoint) {
  const std::string gx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
  struct {
    const char* name;
    std::string keyText;
    std::string pointHex;
  } cases[] = {
      {"1·G = G", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=",
       "04" + gx + "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
      {"(n-1)·G = -G", "/////wAAAAD//////////7zm+q2nF56E87nKwvxjJVA=",
       "04" + gx + "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a"},
      {"the test key", std::string(kTestKeyText), std::string(kTestPointHex)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = privateKeyFromBase64(c.keyText);
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(pointHexOf(*key), c.pointHex);
  }
}

TEST(PublicKey, ExportsAndImportsThePublicHalf) {
  auto key = privateKeyFromBase64(kTestKeyText);
  ASSERT_TRUE(key) << key.error().text;
  auto pem = publicKeyPem(*key);
  ASSERT_TRUE(pem) << pem.error().text;
  EXPECT_EQ(*pem, kTestPublicPem);

  auto fromPem = publicKeyFromPem(kTestPublicPem);
  ASSERT_TRUE(fromPem) << fromPem.error().text;
  EXPECT_EQ(pointHexOf(*fromPem), kTestPointHex);

  auto fromPoint = publicKeyFromPoint(hex(kTestPointHex));
  ASSERT_TRUE(fromPoint) << fromPoint.error().text;
  EXPECT_EQ(pointHexOf(*fromPoint), kTestPointHex);
  auto pemAgain = publicKeyPem(*fromPoint);
  ASSERT_TRUE(pemAgain);
  EXPECT_EQ(*pemAgain, kTestPublicPem);
}

TEST(PublicKey, RejectsWhatIsNotAP256Point) {
  Bytes offCurve = hex(kTestPointHex);
  offCurve.back() ^= 1;
  Bytes compressed = hex(kTestPointHex);
  compressed.resize(33);
  compressed[0] = 0x03;
  for (const auto& [name, point] :
       {std::pair{"off the curve", offCurve}, std::pair{"compressed", compressed}, std::pair{"empty", Bytes{}}}) {
    EXPECT_FALSE(publicKeyFromPoint(point)) << name;
  }
  // A P-384 public key, made with another library.
  const char* p384 =
      "-----BEGIN PUBLIC KEY-----\n"
      "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE6GuZXjUOTTEqlaa31djNzbRoL1iIAKHN\n"
      "bJcuHcsqWsONkARpUbA8yzsXmon9qIsbSFufLB9EsN1Bzm48OmkLv6q+weH/Su+y\n"
      "Rh/dpmKb7L1Dz3TBPYwaFiVhIkPwBGFI\n"
      "-----END PUBLIC KEY-----\n";
  auto wrongCurve = publicKeyFromPem(p384);
  ASSERT_FALSE(wrongCurve);
  EXPECT_EQ(wrongCurve.error().text, "公钥不是 P-256 (prime256v1) 公钥");
  EXPECT_FALSE(publicKeyFromPem("not a key"));
}

TEST(SigningKeyFromSettings, RevealsAndLoadsTheKey) {
  auto settings = parseKeySettings(testSettingsText(), "test");
  ASSERT_TRUE(settings) << settings.error().text;
  auto key = signingKeyFromSettings(*settings);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(pointHexOf(*key), kTestPointHex);
}

TEST(GenerateKeySettings, MakesAFreshValidKeyEachTime) {
  auto a = generateKeySettings();
  auto b = generateKeySettings();
  ASSERT_TRUE(a && b);
  for (const KeySettings* s : {&*a, &*b}) {
    EXPECT_EQ(s->revealMask.size(), kRevealMaskSize);
    ASSERT_EQ(s->fragments.size(), 4u);
    for (const auto& f : s->fragments) EXPECT_EQ(f.size(), kKeyFragmentSize);
    EXPECT_EQ(revealEmbeddedString(s->fragments, s->revealMask).size(), 44u);
    auto key = signingKeyFromSettings(*s);
    EXPECT_TRUE(key) << key.error().text;
  }
  EXPECT_NE(a->revealMask, b->revealMask);
  EXPECT_NE(revealEmbeddedString(a->fragments, a->revealMask), revealEmbeddedString(b->fragments, b->revealMask));
}

// Any 8 characters in a row of a secret count as a leak.
bool leaks(const std::string& text, std::string_view secret) {
  for (std::size_t i = 0; i + 8 <= secret.size(); ++i) {
    if (text.find(secret.substr(i, 8)) != std::string::npos) return true;
  }
  return false;
}

TEST(KeyErrors, NeverHoldKeyMaterial) {
  const std::string settings = testSettingsText();
  const std::string secrets[] = {std::string(kTestKeyText), std::string(kTestScalarHex), std::string(kTestMaskHex),
                                 std::string(kTestFragmentsHex)};
  std::string badText(kTestKeyText);
  badText[20] = '*';
  std::vector<Error> errors;
  const auto collect = [&](auto result) {
    EXPECT_FALSE(result);
    if (!result) errors.push_back(result.error());
  };
  collect(privateKeyFromBase64(badText));
  collect(privateKeyFromBase64(std::string(kTestKeyText) + "AAAA"));
  collect(privateKeyFromBase64(kTestKeyText.substr(0, 40)));
  collect(parseKeySettings(settings + "leftover=" + std::string(kTestKeyText) + "\n", "t"));
  collect(parseKeySettings(settings + std::string(kTestKeyText) + "\n", "t"));
  collect(parseKeySettings(settings + "revealMask=" + std::string(kTestMaskHex) + "\n", "t"));
  collect(parseKeySettings("revealMask=" + std::string(kTestMaskHex) + "00\n", "t"));
  collect(parseKeySettings(
      "revealMask=" + std::string(kTestMaskHex) + "\ndesktopKeyFragments=" + std::string(kTestFragmentsHex) + ",x\n",
      "t"));
  auto badFragment = parseKeySettings(settings, "t");
  ASSERT_TRUE(badFragment);
  badFragment->fragments[1][3] ^= 0x40;
  collect(signingKeyFromSettings(*badFragment));
  for (const auto& e : errors) {
    const std::string text = errorChain(e);
    for (const auto& s : secrets) EXPECT_FALSE(leaks(text, s)) << text;
  }
}

}  // namespace
}  // namespace qwibit
