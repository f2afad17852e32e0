/*
 * Checks the SHA-256 fingerprint of a public key in its two written forms: spaced hex for people
 * to compare, and a "sha256//" base64 pin. One known key serves throughout, with both forms as
 * literals. Reading hex is lenient about case and spaces, while reading a pin is strict.
 */
#include "keys/fingerprint.h"

#include <gtest/gtest.h>

#include <string>

#include "text/encoding.h"

namespace qwibit {
namespace {

// The P-256 public key of RFC 6979 A.2.5 as DER SubjectPublicKeyInfo, and
// what `openssl pkey -pubin -outform DER | sha256sum` says of it.
constexpr const char* kSpkiBase64 =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8maQa6elWKLxk8vGyDC1+"
    "n1F3o8KU1EYimQ==";
// Both forms write the same 32 bytes: 16 groups of four hex digits here, 44 base64 characters
// below. "Wnp4" there is 5A 7A 78 here.
constexpr const char* kShown = "5A7A 78CC A4A0 F420 D9BC 62BB 669C 3C27 59E3 9F72 3D3A E10D CBE0 F081 5A07 ECD4";
constexpr const char* kPin = "sha256//Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7NQ=";

Fingerprint known() { return fingerprintOfPublicKey(base64Decode(kSpkiBase64).value()); }

TEST(Fingerprint, ShownAndPinnedAsLiteralText) {
  EXPECT_EQ(displayFingerprint(known()), kShown);
  EXPECT_EQ(pinOfFingerprint(known()), kPin);
  EXPECT_EQ(fingerprintOfPin(kPin), known());
}

TEST(Fingerprint, ParsesWhatPeopleCopy) {
  struct {
    const char* note;
    std::string text;
    bool ok;
  } cases[] = {
      {"as shown", kShown, true},
      {"without spaces", "5A7A78CCA4A0F420D9BC62BB669C3C2759E39F723D3AE10DCBE0F0815A07ECD4", true},
      {"lower case, odd spacing", " 5a7a78cc a4a0f420d9bc62bb669c3c2759e39f723d3ae10dcbe0f0815a07ecd4  ", true},
      {"one digit short", std::string(kShown).substr(1), false},
      {"one digit more", std::string(kShown) + "0", false},
      {"not hex", "ZA7A 78CC A4A0 F420 D9BC 62BB 669C 3C27 59E3 9F72 3D3A E10D CBE0 F081 5A07 ECD4", false},
      {"colons", "5A:7A:78:CC:A4:A0:F4:20:D9:BC:62:BB:66:9C:3C:27:59:E3:9F:72:3D:3A:E1:0D:CB:E0:F0:81:5A:07:EC:D4",
       false},
      {"a pin is no fingerprint", kPin, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const std::optional<Fingerprint> got = parseFingerprint(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.note;
    // An accepted text must also give the right bytes, as a parser that took it but misread a
    // digit would pass the check above.
    if (got) {
      EXPECT_EQ(*got, known()) << c.note;
    }
  }
}

TEST(Fingerprint, RefusesPinsOfOtherForms) {
  // The 31-byte pin has valid base64 and the usual 44 characters, so only its decoded size gives
  // it away. The prefix is matched with its case, unlike the hex digits of a fingerprint.
  const char* pins[] = {
      "Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7NQ=",            // no "sha256//"
      "sha256//Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7NQ",     // padding missing
      "sha256//Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7A==",    // 31 bytes
      "sha256//Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7NQ=;x",  // libcurl's list of several
      "SHA256//Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7NQ=",
  };
  for (const char* pin : pins) EXPECT_FALSE(fingerprintOfPin(pin)) << pin;
}

}  // namespace
}  // namespace qwibit
