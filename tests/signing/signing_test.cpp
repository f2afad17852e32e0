/*
 * Checks how request bodies are signed and how signed bodies are verified. Golden rows pin each
 * stage in turn: the canonical text of the fields, its hash, and the signing string that carries
 * the hash. Signatures differ from run to run, so they are verified rather than compared, once
 * with OpenSSL directly and elsewhere with verifySignedBody. Tests that need fixed output pass a
 * time and nonce to signedBodyAt, while signedBody picks its own. The remaining tests cover
 * tampering, a missing key, several threads and the nonce.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "keys/ec_key.h"
#include "keys/openssl_handle.h"
#include "signing/signing.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

// Uses EXPECT because ASSERT can't return from a function with a result. If loading fails, the
// failure is recorded and the caller gets an empty handle, with which signing fails too.
PkeyHandle testKey() {
  auto key = privateKeyFromBase64(kTestKeyText);
  EXPECT_TRUE(key) << key.error().text;
  return key ? std::move(*key) : PkeyHandle();
}

// Checks with OpenSSL alone (the PEM made by another library) that `sigB64`
// is a DER ECDSA P-256 signature of SHA-256(`message`).
bool opensslVerifies(std::string_view message, const std::string& sigB64) {
  // The BIO reads the constant's memory in place, so no copy of the PEM is made.
  BioHandle bio(BIO_new_mem_buf(kTestPublicPem.data(), static_cast<int>(kTestPublicPem.size())));
  PkeyHandle pub(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  auto der = base64Decode(sigB64);
  if (!pub || !der) return false;
  MdCtxHandle ctx(EVP_MD_CTX_new());
  // OpenSSL hashes the message itself, so callers pass the plain text and not its digest. A
  // mismatch gives 0 and other errors may give a negative value, which would count as true without
  // the comparison with 1.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), der->data(), der->size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Gives the named field's text, or "<missing>" if the field is absent or holds an integer, so a
// comparison fails with a readable value instead of throwing. The result refers into the map and
// must not outlive it.
const std::string& text(const FieldMap& m, const char* name) {
  // Static, because a reference to it is returned.
  static const std::string missing = "<missing>";
  const auto it = m.find(name);
  if (it == m.end()) return missing;
  const auto* s = std::get_if<std::string>(&it->second);
  return s ? *s : missing;
}

// In the first row "abc" becomes YWJj, and the time is encoded as its decimal digits. The hash of
// that canonical line is then the last line of the signing string, after the key id, method, path,
// time and nonce.
TEST(SignedBody, MatchesGoldenCanonicalTextHashAndSigningString) {
  struct {
    const char* path;
    FieldMap fields;
    const char* keyId;
    std::int64_t ts;
    const char* nonce;
    const char* canonical;
    const char* hash;
    const char* signingString;
  } cases[] = {
      {"/insert",
       {{"text", "abc"}},
       "desktop-v1",
       1700000000,
       "00112233445566778899aabbccddeeff",
       "keyId=ZGVza3RvcC12MQ==&nonce=MDAxMTIyMzM0NDU1NjY3Nzg4OTlhYWJiY2NkZGVlZmY=&text=YWJj&ts=MTcwMDAwMDAwMA==",
       "6c0618e9d84448310cb3a5f2a1ff06d71d017b381ff3266b86828a836d8b57f0",
       "QWIBIT-DESKTOP-SIGN-V1\ncom.qwibit.keyboard\ndesktop-v1\nPOST\n/insert\n1700000000\n"
       "00112233445566778899aabbccddeeff\n6c0618e9d84448310cb3a5f2a1ff06d71d017b381ff3266b86828a836d8b57f0"},
      // Integer and non-ASCII values; another key id.
      {"/input",
       {{"delete", std::int64_t{3}}, {"insert", "你好<&>"}},
       "lab-2",
       1700000001,
       "ffeeddccbbaa99887766554433221100",
       "delete=Mw==&insert=5L2g5aW9PCY+&keyId=bGFiLTI=&nonce=ZmZlZWRkY2NiYmFhOTk4ODc3NjY1NTQ0MzMyMjExMDA=&"
       "ts=MTcwMDAwMDAwMQ==",
       "8b2d41e3e1097ade1cd68fe1c7d21e828fed3ff50bf1af5105bef781aa127cea",
       "QWIBIT-DESKTOP-SIGN-V1\ncom.qwibit.keyboard\nlab-2\nPOST\n/input\n1700000001\n"
       "ffeeddccbbaa99887766554433221100\n8b2d41e3e1097ade1cd68fe1c7d21e828fed3ff50bf1af5105bef781aa127cea"},
      {"/delete",
       {{"count", std::int64_t{200}}},
       "desktop-v1",
       1700000002,
       "0123456789abcdef0123456789abcdef",
       "count=MjAw&keyId=ZGVza3RvcC12MQ==&nonce=MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=&ts=MTcwMDAwMDAwMg==",
       "3fa7e3165fdb3a25d67979eb3d384d24ef1049110ecf3d3a1a75b84142425dae",
       "QWIBIT-DESKTOP-SIGN-V1\ncom.qwibit.keyboard\ndesktop-v1\nPOST\n/delete\n1700000002\n"
       "0123456789abcdef0123456789abcdef\n3fa7e3165fdb3a25d67979eb3d384d24ef1049110ecf3d3a1a75b84142425dae"},
      {"/key/return",
       {{"text", ""}},
       "desktop-v1",
       1700000003,
       "fedcba9876543210fedcba9876543210",
       "keyId=ZGVza3RvcC12MQ==&nonce=ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTA=&text=&ts=MTcwMDAwMDAwMw==",
       "4df8771d3fb81b0cfe553a3ed5a524bc703d497097180a0cd88b08626c56a38e",
       "QWIBIT-DESKTOP-SIGN-V1\ncom.qwibit.keyboard\ndesktop-v1\nPOST\n/key/return\n1700000003\n"
       "fedcba9876543210fedcba9876543210\n4df8771d3fb81b0cfe553a3ed5a524bc703d497097180a0cd88b08626c56a38e"},
  };
  const PkeyHandle key = testKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto body = signedBodyAt(key, c.keyId, "POST", c.path, c.fields, c.ts, c.nonce);
    ASSERT_TRUE(body) << body.error().text;
    // Signing adds keyId, ts, nonce and sig; no row uses these names itself, so the size grows by
    // exactly four.
    EXPECT_EQ(body->size(), c.fields.size() + 4);
    EXPECT_EQ(text(*body, "ts"), std::to_string(c.ts));
    EXPECT_EQ(text(*body, "nonce"), c.nonce);
    // The body already holds its signature here, so this also shows that sig stays out of the
    // canonical text.
    EXPECT_EQ(canonicalBody(*body), c.canonical);
    EXPECT_EQ(payloadHash(*body), c.hash);
    const std::string& keyId = text(*body, "keyId");
    // Takes the golden hash, not the computed one, so a wrong hash doesn't make this check fail as
    // well.
    EXPECT_EQ(signingString(keyId, "POST", c.path, std::to_string(c.ts), c.nonce, c.hash), c.signingString);
    // Verified against the golden signing string, which ties the signature to the expected bytes
    // and not just to whatever the code built.
    EXPECT_TRUE(opensslVerifies(c.signingString, text(*body, "sig")));
  }
}

// Names stay as they are and values become base64, so an & inside a value can't pass for a
// separator. Order goes by unsigned byte: Z (0x5a) precedes a (0x61), and é, starting with 0xc3,
// follows z (0x7a). The integer 200 and the text "200" encode alike.
TEST(CanonicalBody, EncodesValuesAndOrdersNamesByBytes) {
  struct {
    const char* name;
    FieldMap fields;
    const char* expected;
  } cases[] = {
      {"no fields", {}, ""},
      {"only sig", {{"sig", "x"}}, ""},
      {"empty text", {{"name", ""}}, "name="},
      {"integer 200", {{"n", std::int64_t{200}}}, "n=MjAw"},
      {"text 200", {{"n", "200"}}, "n=MjAw"},
      {"negative integer", {{"n", std::int64_t{-5}}}, "n=LTU="},
      {"upper case before lower", {{"b", "1"}, {"a", "2"}, {"Z", "3"}}, "Z=Mw==&a=Mg==&b=MQ=="},
      {"a prefix first", {{"ab", "x"}, {"a", "y"}}, "a=eQ==&ab=eA=="},
      {"non-ASCII after ASCII", {{"\xc3\xa9", "1"}, {"z", "2"}}, "z=Mg==&\xc3\xa9=MQ=="},
      {"& and = inside a value", {{"q", "a&b=c"}}, "q=YSZiPWM="},
      {"only lower-case sig left out", {{"Sig", "s"}, {"sig", "t"}}, "Sig=cw=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalBody(c.fields), c.expected);
  }
}

TEST(PayloadHash, IsLowerCaseHexOfSha256) {
  // No fields give an empty canonical text, so this is the SHA-256 of zero bytes.
  EXPECT_EQ(payloadHash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // With sig left out, the hashed text is q=YSZiPWM=, as in the canonical rows above.
  EXPECT_EQ(payloadHash({{"q", "a&b=c"}, {"sig", "ignored"}}),
            "ce5abb3ba472fb1fffaee9c7fb7ee1e0cea4a4ba10d005b50077df0e8ec200a2");
}

TEST(SignedBody, ReplacesEnvelopeFieldsAndLeavesTheCallersMapAlone) {
  // The caller's map already uses all four envelope names, with ts even as an integer; the
  // signer's own values must win.
  const FieldMap fields{{"keyId", "evil"}, {"ts", std::int64_t{1}}, {"nonce", "n"}, {"sig", "s"}, {"text", "hi"}};
  const FieldMap before = fields;
  auto body =
      signedBodyAt(testKey(), kDefaultKeyId, "POST", "/insert", fields, 1700000000, "00112233445566778899aabbccddeeff");
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(fields, before);
  // The text and four envelope fields: the caller's entries were replaced, not kept beside the new
  // ones.
  EXPECT_EQ(body->size(), 5u);
  EXPECT_EQ(text(*body, "keyId"), "desktop-v1");
  EXPECT_EQ(text(*body, "ts"), "1700000000");
  EXPECT_EQ(text(*body, "nonce"), "00112233445566778899aabbccddeeff");
  EXPECT_NE(text(*body, "sig"), "s");
  EXPECT_EQ(text(*body, "text"), "hi");
  // The same golden as a plain {"text": "abc"} row, bar the text.
  EXPECT_EQ(canonicalBody(*body),
            "keyId=ZGVza3RvcC12MQ==&nonce=MDAxMTIyMzM0NDU1NjY3Nzg4OTlhYWJiY2NkZGVlZmY=&text=aGk=&ts=MTcwMDAwMDAwMA==");
}

TEST(SignedBody, UsesTheClockAFreshNonceAndFreshRandomness) {
  const PkeyHandle key = testKey();
  const FieldMap fields{{"count", std::int64_t{1}}};
  // Clock readings before and after the calls bracket the signing time. They are whole seconds and
  // may be equal, so the bounds below include both ends.
  const std::int64_t before = std::time(nullptr);
  auto a = signedBody(key, kDefaultKeyId, "POST", "/delete", fields);
  auto b = signedBody(key, kDefaultKeyId, "POST", "/delete", fields);
  const std::int64_t after = std::time(nullptr);
  ASSERT_TRUE(a && b);
  // Pointers let the loop visit both bodies without copying the maps.
  for (const FieldMap* body : {&*a, &*b}) {
    const std::string& ts = text(*body, "ts");
    EXPECT_TRUE(std::regex_match(ts, std::regex("[1-9][0-9]*"))) << ts;
    EXPECT_GE(std::stoll(ts), before);
    EXPECT_LE(std::stoll(ts), after);
    EXPECT_TRUE(std::regex_match(text(*body, "nonce"), std::regex("[0-9a-f]{32}")));
    auto pub = publicKeyFromPem(kTestPublicPem);
    ASSERT_TRUE(pub);
    // The verifier gets only the public key, method, path and body, so the time and nonce chosen
    // inside signedBody must travel in the body.
    EXPECT_TRUE(verifySignedBody(*pub, "POST", "/delete", *body));
  }
  EXPECT_NE(text(*a, "nonce"), text(*b, "nonce"));
  EXPECT_NE(text(*a, "sig"), text(*b, "sig"));

  // Same inputs, time and nonce: ECDSA still draws a new per-signature secret.
  auto c = signedBodyAt(key, kDefaultKeyId, "POST", "/delete", fields, 1, "00");
  auto d = signedBodyAt(key, kDefaultKeyId, "POST", "/delete", fields, 1, "00");
  ASSERT_TRUE(c && d);
  EXPECT_NE(text(*c, "sig"), text(*d, "sig"));
}

// Keys are built and used on several threads at once, two keys in turn; each
// signature must still be by the key that its thread loaded.
TEST(SignedBody, SignsWithTheRightKeyOnManyThreadsAtOnce) {
  // The x coordinate of the curve's base point G. The second key is the scalar 1, so its public
  // point is G itself, written as 04 (uncompressed), x and y.
  const std::string gx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
  const struct {
    std::string keyText;
    std::string pointHex;
  } keys[] = {
      {std::string(kTestKeyText), std::string(kTestPointHex)},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=",  // 1·G = G
       "04" + gx + "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
  };
  // Loads the key, compares its public point with the expected one, then signs and verifies with
  // that point. A mix-up between threads would show either as a wrong point or as a failed
  // verification. It returns false instead of asserting, so that the threads only need to count.
  const auto signsRight = [](const auto& k, int i) {
    auto key = privateKeyFromBase64(k.keyText);
    if (!key) return false;
    auto point = publicPointUncompressed(*key);
    if (!point || hexEncode(*point) != k.pointHex) return false;
    auto pub = publicKeyFromPoint(*point);
    auto body = signedBody(*key, kDefaultKeyId, "POST", "/insert", {{"text", std::to_string(i)}});
    return pub && body && verifySignedBody(*pub, "POST", "/insert", *body).has_value();
  };
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread 0 uses keys 0, 1, 0 and so on while thread 1 starts with key 1, so both keys are
        // in use across the threads.
        if (!signsRight(keys[(t + i) % 2], i)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SignedBody, FailsWithoutAKey) {
  // An empty handle must come back as an error, not as a body without a valid signature.
  auto body = signedBody(PkeyHandle(), kDefaultKeyId, "POST", "/insert", {{"text", "a"}});
  EXPECT_FALSE(body);
}

TEST(VerifySignedBody, RejectsEveryChangeToWhatIsSigned) {
  auto pub = publicKeyFromPem(kTestPublicPem);
  ASSERT_TRUE(pub);
  auto signedMap = signedBody(testKey(), kDefaultKeyId, "POST", "/insert", {{"text", "abc"}});
  ASSERT_TRUE(signedMap) << signedMap.error().text;
  // The untouched body must pass first; otherwise the rejections below would prove nothing about
  // the changes.
  ASSERT_TRUE(verifySignedBody(*pub, "POST", "/insert", *signedMap));

  auto otherKey = privateKeyFromBase64("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=");
  ASSERT_TRUE(otherKey);
  // The same fields signed with another key: a well-formed signature that the public key under
  // test must reject.
  auto otherSigned = signedBody(*otherKey, kDefaultKeyId, "POST", "/insert", {{"text", "abc"}});
  ASSERT_TRUE(otherSigned);
  // A well-formed body whose content, path or signature doesn't fit gets the mismatch text, and so
  // does AAAA, which is valid base64 but not DER. Bad base64, a missing sig and a ts that isn't
  // text each have a message of their own.
  struct {
    const char* name;
    const char* path;
    std::function<void(FieldMap&)> change;
    const char* error;
  } cases[] = {
      {"text", "/insert", [](FieldMap& m) { m["text"] = "abd"; }, "签名不匹配"},
      {"field added", "/insert", [](FieldMap& m) { m["extra"] = ""; }, "签名不匹配"},
      {"path", "/key/return", [](FieldMap&) {}, "签名不匹配"},
      {"key id", "/insert", [](FieldMap& m) { m["keyId"] = "desktop-v2"; }, "签名不匹配"},
      {"time", "/insert", [](FieldMap& m) { m["ts"] = "1"; }, "签名不匹配"},
      {"nonce", "/insert", [](FieldMap& m) { m["nonce"] = "00000000000000000000000000000000"; }, "签名不匹配"},
      {"another key's signature", "/insert", [&](FieldMap& m) { m["sig"] = (*otherSigned)["sig"]; }, "签名不匹配"},
      {"signature not DER", "/insert", [](FieldMap& m) { m["sig"] = "AAAA"; }, "签名不匹配"},
      {"signature not base64", "/insert", [](FieldMap& m) { m["sig"] = "!"; },
       "签名不是有效的 base64: illegal base64 data at input byte 0"},
      {"signature missing", "/insert", [](FieldMap& m) { m.erase("sig"); }, "缺少签名字段 sig"},
      {"time as integer", "/insert", [](FieldMap& m) { m["ts"] = std::int64_t{1}; }, "签名字段 ts 应该是文本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row changes a fresh copy, so changes don't add up. The path row leaves the map alone
    // and differs only in the path given to the verifier.
    FieldMap tampered = *signedMap;
    c.change(tampered);
    auto ok = verifySignedBody(*pub, "POST", c.path, tampered);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().text, c.error);
  }
}

TEST(SignedBody, CarriesTheKeyIdItIsGiven) {
  // Programs read the key id once at start; the environment no longer matters.
  ScopedEnv env("QWIBIT_KEY_ID", "from-the-environment");
  const PkeyHandle key = testKey();
  // The default id is among them, so it too must win over the variable set above.
  for (const char* keyId : {"one", "two", "desktop-v1"}) {
    auto body = signedBodyAt(key, keyId, "POST", "/insert", {}, 1, "00");
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(text(*body, "keyId"), keyId);
  }
}

// Each hex digit carries 4 bits, so 32 digits stand for 16 bytes; two equal random draws are too
// unlikely to upset the last check.
TEST(RandomNonce, Is32LowerCaseHexDigitsAndFreshEachTime) {
  auto a = randomNonce();
  auto b = randomNonce();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_TRUE(std::regex_match(*b, std::regex("[0-9a-f]{32}"))) << *b;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qwibit
