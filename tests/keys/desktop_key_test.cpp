/*
 * Checks how the desktop's signing key is masked for its settings and brought back: scrambling
 * cuts the base64 key text into masked fragments, revealing joins them, and the text is then
 * loaded as a private key. Fixed vectors pin the stored form, and generated settings are checked
 * for shape and freshness. The last test damages input that holds the test secrets and searches
 * the errors for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

TEST(RevealEmbeddedString, CounterRunsOnAcrossFragments) {
  const Bytes mask = hex(kTestMaskHex);
  struct {
    const char* name;
    // The first two cases hold the same 44 bytes, cut 11/11/11/11 and 5/0/17/22, so where the cuts
    // fall must not matter. In the split-character case 0x63 and 0x08 reveal as 0xc3 0xa9, one
    // UTF-8 character, so a fragment alone need not be valid text.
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
  // A round trip alone would still pass if scrambling and revealing changed together; the literal
  // catches that, since settings already written would no longer reveal their key.
  EXPECT_EQ(joined, kTestFragmentsHex);
  EXPECT_EQ(revealEmbeddedString(s.fragments, s.revealMask), kTestKeyText);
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
    // A 32-byte scalar takes 44 base64 characters with its padding, which four fragments of 11
    // hold exactly.
    EXPECT_EQ(revealEmbeddedString(s->fragments, s->revealMask).size(), 44u);
    auto key = signingKeyFromSettings(*s);
    EXPECT_TRUE(key) << key.error().text;
  }
  EXPECT_NE(a->revealMask, b->revealMask);
  // Compares the revealed texts, because two different masks would make the fragments differ even
  // for the same key.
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
  // 40 characters are whole base64 groups and decode to 30 bytes, so this input is wrong only in
  // length.
  collect(privateKeyFromBase64(kTestKeyText.substr(0, 40)));
  collect(parseKeySettings(settings + "leftover=" + std::string(kTestKeyText) + "\n", "t"));
  // The key text ends in its padding "=", so this line can pass for a name with an empty value; an
  // error quoting the unknown name would give the key away.
  collect(parseKeySettings(settings + std::string(kTestKeyText) + "\n", "t"));
  collect(parseKeySettings(settings + "revealMask=" + std::string(kTestMaskHex) + "\n", "t"));
  collect(parseKeySettings("revealMask=" + std::string(kTestMaskHex) + "00\n", "t"));
  collect(parseKeySettings(
      "revealMask=" + std::string(kTestMaskHex) + "\ndesktopKeyFragments=" + std::string(kTestFragmentsHex) + ",x\n",
      "t"));
  auto badFragment = parseKeySettings(settings, "t");
  ASSERT_TRUE(badFragment);
  // Byte 3 of fragment 1 is character 14 of the key text (11 + 3). Sizes and layout stay right, so
  // the failure comes from the revealed text and not from parsing.
  badFragment->fragments[1][3] ^= 0x40;
  collect(signingKeyFromSettings(*badFragment));
  for (const auto& e : errors) {
    const std::string text = errorChain(e);
    for (const auto& s : secrets) EXPECT_FALSE(leaks(text, s)) << text;
  }
}

}  // namespace
}  // namespace qwibit
