#include "verifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "phone_support.h"
#include "signing/signing.h"

namespace qwibit::phone {
namespace {

using test::kNow;
using Json = nlohmann::json;

// An /insert body signed once with the test key by another tool, its values
// worked out independently.
constexpr std::string_view kGoldenBody =
    R"({"keyId":"desktop-v1","nonce":"00112233445566778899aabbccddeeff",)"
    R"("sig":"MEQCIDGZS8K5xomYA98r+EJ43NUjrxAJ7g90dvMzzUvTpm/UAiArNJsqZwS9o5EQH9phn3rrTjLKkKyXe89QPF+Obznm4w==",)"
    R"("text":"你好 \u003cb\u003e\u0026\n","ts":"1700000000"})";
constexpr std::string_view kGoldenCanonical =
    "keyId=ZGVza3RvcC12MQ==&nonce=MDAxMTIyMzM0NDU1NjY3Nzg4OTlhYWJiY2NkZGVlZmY=&text=5L2g5aW9IDxiPiYK&"
    "ts=MTcwMDAwMDAwMA==";
constexpr std::string_view kGoldenHash = "af5f6d6a83b69d8c17422db5fa0826c8a1d7c269e9e6e1886b0d748dfc805bfa";

TEST(CanonicalText, MatchesLiteralBytes) {
  struct {
    std::string_view json;
    std::string_view want;
  } cases[] = {
      {kGoldenBody, kGoldenCanonical},
      {R"({"delete":2,"insert":"","keyId":"desktop-v1","nonce":"ffeeddccbbaa99887766554433221100","sig":"",)"
       R"("ts":"1700000000"})",
       "delete=Mg==&insert=&keyId=ZGVza3RvcC12MQ==&nonce=ZmZlZWRkY2NiYmFhOTk4ODc3NjY1NTQ0MzMyMjExMDA=&"
       "ts=MTcwMDAwMDAwMA=="},
      {R"({"sig":"anything"})", ""},
      // Byte order: upper case before lower case, a prefix first, non-ASCII last.
      {R"({"é":"x","b":"1","ab":"3","a":"","B":"2"})", "B=Mg==&a=&ab=Mw==&b=MQ==&é=eA=="},
      // The entry does not carry the type.
      {R"({"n":200})", "n=MjAw"},
      {R"({"n":"200"})", "n=MjAw"},
      {R"({"n":-5})", "n=LTU="},
      {R"({"n":18446744073709551615})", "n=MTg0NDY3NDQwNzM3MDk1NTE2MTU="},
      // "&" and "=" inside a value stay inside its base64.
      {R"({"a":"x&b=y"})", "a=eCZiPXk="},
  };
  for (const auto& c : cases) {
    const auto got = canonicalText(Json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json;
    EXPECT_EQ(*got, c.want) << c.json;
  }
  EXPECT_EQ(sha256Hex(kGoldenCanonical), kGoldenHash);
}

TEST(CanonicalText, RefusesMembersThatAreNeitherTextNorInteger) {
  for (const char* json : {R"({"a":true})", R"({"a":null})", R"({"a":1.5})", R"({"a":1e2})", R"({"a":[]})",
                           R"({"a":{}})", R"({"ok":"x","a":false})"}) {
    const auto got = canonicalText(Json::parse(json));
    ASSERT_FALSE(got.has_value()) << json;
    EXPECT_EQ(got.error().status, 400) << json;
    EXPECT_EQ(got.error().reason, R"(field "a" must be a string or an integer)") << json;
  }
  // "sig" is left out whatever it holds.
  EXPECT_EQ(canonicalText(Json::parse(R"({"sig":[1]})")).value(), "");
}

TEST(SigningString, IsEightLinesWithoutTrailingLineFeed) {
  EXPECT_EQ(
      signingString("desktop-v1", "POST", "/insert", "1700000000", "00112233445566778899aabbccddeeff", kGoldenHash),
      "QWIBIT-DESKTOP-SIGN-V1\ncom.qwibit.keyboard\ndesktop-v1\nPOST\n/insert\n1700000000\n"
      "00112233445566778899aabbccddeeff\n"
      "af5f6d6a83b69d8c17422db5fa0826c8a1d7c269e9e6e1886b0d748dfc805bfa");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Base64, DecodesOnlyTheCanonicalPaddedForm) {
  struct {
    std::string_view in;
    std::optional<std::string> want;
  } cases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/8=", "\xfb\xff"},
      {"", std::nullopt},      // an empty signature
      {"TWE", std::nullopt},   // padding missing
      {"TWF=", std::nullopt},  // stray bits in the last character
      {"TQ=a", std::nullopt},
      {"TW E=", std::nullopt},
      {"TWFu\n", std::nullopt},
      {" TWFu", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
      {"TWFu====", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Decode(c.in), c.want) << "input: " << c.in;
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

// The body signed by another tool verifies; any change to it does not.
TEST(EnvelopeVerifier, AcceptsTheGoldenBodyOnlyAsSigned) {
  const Json golden = Json::parse(kGoldenBody);
  {
    EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1", test::fixedClock);
    const auto ok = verifier.verify("/insert", golden);
    EXPECT_TRUE(ok.has_value()) << ok.error().reason;
  }
  struct {
    const char* name;
    std::string path;
    std::string member;
    Json value;
  } changes[] = {
      {"text", "/insert", "text", "你好 <b>&"},
      {"nonce", "/insert", "nonce", "00112233445566778899aabbccddeefe"},
      {"added member", "/insert", "extra", ""},
      {"path", "/key/return", "", nullptr},
      {"sig r flipped", "/insert", "sig",
       "MEQCIDGZS8K5xomYA98r+EJ43NUjrxAJ7g90dvMzzUvTpm/VAiArNJsqZwS9o5EQH9phn3rrTjLKkKyXe89QPF+Obznm4w=="},
  };
  for (const auto& c : changes) {
    Json body = golden;
    if (!c.member.empty()) body[c.member] = c.value;
    EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1", test::fixedClock);
    const auto got = verifier.verify(c.path, body);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().status, 401) << c.name;
    EXPECT_EQ(got.error().reason, "bad signature") << c.name;
  }
}

Json toJson(const FieldMap& fields) {
  Json out = Json::object();
  for (const auto& [name, value] : fields) std::visit([&](const auto& v) { out[name] = v; }, value);
  return out;
}

// The desktop's signer and this verifier agree on every endpoint's body.
TEST(EnvelopeVerifier, AcceptsBodiesFromTheDesktopSigner) {
  const PkeyHandle key = test::testPrivateKey();
  const struct {
    std::string path;
    FieldMap fields;
  } cases[] = {
      {"/insert", {{"text", std::string("你好👍🏽 <a href=\"x\">&amp;</a>\t\r\n")}}},
      {"/insert", {{"text", std::string("")}}},
      {"/input", {{"delete", std::int64_t{3}}, {"insert", std::string("é")}}},
      {"/input", {{"delete", std::int64_t{0}}, {"insert", std::string("x")}}},
      {"/delete", {{"count", std::int64_t{200}}}},
      {"/key/return", {{"text", std::string("line\u2028two")}}},
  };
  EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1");
  for (const auto& c : cases) {
    const auto signedFields = signedBody(key, kDefaultKeyId, "POST", c.path, c.fields);
    ASSERT_TRUE(signedFields.has_value()) << signedFields.error().text;
    const Json body = toJson(*signedFields);
    EXPECT_EQ(canonicalText(body).value(), canonicalBody(*signedFields)) << c.path;
    const auto ok = verifier.verify(c.path, body);
    EXPECT_TRUE(ok.has_value()) << c.path << ": " << ok.error().reason;
  }
}

TEST(EnvelopeVerifier, ForgetsNoncesOnceTheirTimeHasPassed) {
  std::atomic<std::int64_t> now{kNow};
  EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1", [&] { return now.load(); });
  const PkeyHandle key = test::testPrivateKey();
  const Json first = test::signedJson(key.get(), "/insert", {{"text", "a"}});
  ASSERT_TRUE(verifier.verify("/insert", first).has_value());
  EXPECT_EQ(verifier.verify("/insert", first).error().reason, "replayed nonce");

  now = kNow + kWindowSeconds + 1;
  const Json later = test::signedJson(key.get(), "/insert", {{"text", "b"}}, {.ts = std::to_string(now)});
  ASSERT_TRUE(verifier.verify("/insert", later).has_value());
  EXPECT_EQ(verifier.rememberedNonces(), 1u);
  // Forgotten, yet still refused: its time is outside the window now.
  EXPECT_EQ(verifier.verify("/insert", first).error().reason, "stale timestamp");
}

// A replay of a request at the window's edge, its signature checked while the
// clock still let it in, then judged after a fresher request has moved the
// clock on and pruned its nonce. The time that judges it is read then, under
// the lock, so it is stale; with a time read before the signature check it
// would have been taken.
TEST(EnvelopeVerifier, NeverTakesAReplayWhoseNonceWasPrunedMeanwhile) {
  std::atomic<std::int64_t> now{kNow};
  EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1", [&] { return now.load(); });
  const PkeyHandle key = test::testPrivateKey();
  const auto at = [&](std::int64_t ts) {
    return test::signedJson(key.get(), "/insert", {{"text", "."}}, {.ts = std::to_string(ts)});
  };
  const auto reason = [](const Checked<void>& ok) { return ok ? std::string("accepted") : ok.error().reason; };

  const Json edge = at(kNow - kWindowSeconds);
  ASSERT_EQ(reason(verifier.verify("/insert", edge)), "accepted");
  // At the same second the replay is still inside the window, and refused by
  // its nonce.
  EXPECT_EQ(reason(verifier.verify("/insert", edge)), "replayed nonce");

  const auto replay = verifier.authenticate("/insert", edge);
  ASSERT_TRUE(replay.has_value()) << replay.error().reason;
  now = kNow + 1;
  ASSERT_EQ(reason(verifier.verify("/insert", at(kNow + 1))), "accepted");
  EXPECT_EQ(verifier.rememberedNonces(), 1u) << "the edge's nonce is pruned";
  EXPECT_EQ(reason(verifier.admit(*replay)), "stale timestamp");
  EXPECT_EQ(verifier.rememberedNonces(), 1u);
}

}  // namespace
}  // namespace qwibit::phone
