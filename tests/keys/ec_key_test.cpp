/*
 * Checks the way from base64 text to a P-256 private key, and the public half's way out and back
 * in as PEM or as a bare point. Bad key text has to fail with an exact message, while accepted
 * keys are judged by their public point, compared with known values. Imported public keys must be
 * uncompressed points on this one curve.
 */
#include "keys/ec_key.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

TEST(PrivateKeyFromBase64, RejectsWhatIsNotAP256Scalar) {
  const std::string lengthMsg = "内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 ";
  const std::string invalidMsg = "内置私钥不是有效的 P-256 私钥";
  // 31, 32 and 33 bytes all take 44 base64 characters, so only the decoded size tells them apart.
  // A valid scalar lies in 1 to n-1, and both ends and their outer neighbours are tried. Decoder
  // offsets count from 0: '*' is at 4, the line feed at 44 just after the text, and 43 unpadded
  // characters fail at 40, where the incomplete last group starts.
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
      // ASSERT leaves the test here, so error() is not asked of a key that was wrongly accepted.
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
  // G and -G share this x, and their y values add up to the field prime, so a wrong sign shows
  // only in the second half. The leading 04 marks an uncompressed point: 65 bytes with x and y.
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
  // A bare point does not name its curve, so the import has to supply it; the same PEM coming out
  // again shows that it did.
  auto pemAgain = publicKeyPem(*fromPoint);
  ASSERT_TRUE(pemAgain);
  EXPECT_EQ(*pemAgain, kTestPublicPem);
}

TEST(PublicKey, RejectsWhatIsNotAP256Point) {
  Bytes offCurve = hex(kTestPointHex);
  // For a given x only y and p-y lie on the curve, so changing the last bit of y leaves it.
  offCurve.back() ^= 1;
  Bytes compressed = hex(kTestPointHex);
  // Cut to the prefix and x, this is a standard encoding of a real point; it is refused for its
  // form, not its value.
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
  // The PEM itself is well formed, so the refusal has to come from the curve check and its own
  // message.
  auto wrongCurve = publicKeyFromPem(p384);
  ASSERT_FALSE(wrongCurve);
  EXPECT_EQ(wrongCurve.error().text, "公钥不是 P-256 (prime256v1) 公钥");
  EXPECT_FALSE(publicKeyFromPem("not a key"));
}

}  // namespace
}  // namespace qwibit
