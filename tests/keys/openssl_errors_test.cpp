// OpenSSL's error queue belongs to the thread, not the call: a failure must
// report its own reason, not one an earlier call left queued, and leave
// nothing queued for the next call to report.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "keys/ec_key.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

// A P-256 point on the same curve, but with the parameters written out and
// 2G as the generator, so that no named group matches it.
constexpr char kUnnamedCurvePem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBSzCCAQMGByqGSM49AgEwgfcCAQEwLAYHKoZIzj0BAQIhAP////8AAAABAAAA\n"
    "AAAAAAAAAAAA////////////////MFsEIP////8AAAABAAAAAAAAAAAAAAAA////\n"
    "///////////8BCBaxjXYqjqT57PrvVV2mIa8ZR0GsMxTsPY7zjw+J9JgSwMVAMSd\n"
    "NgiG5wSTamZ44ROdJreBn36QBEEEfPJ7GI0DT36KUjgDBLUaw8CJaeJ38hs1pgtI\n"
    "/EdmmXgHd1UQ247QQCk9msafdDDbun2t5jzpgimeBLedInhz0QIhAP////8AAAAA\n"
    "//////////+85vqtpxeehPO5ysL8YyVRAgEBA0IABOwG7iccwsaefS9s+xoZ14kx\n"
    "/l2Q2ugD6+tM5sZgGlGqEjiHSZcibgmTPqzHa1ZW6c1yxpaLWzp+EPlFOSJPxZA=\n"
    "-----END PUBLIC KEY-----\n";

template <class T>
std::string errorText(const Result<T>& r) {
  return r ? "no error" : r.error().text;
}

TEST(OpensslErrors, AFailureReportsItsOwnReasonAndLeavesNothingQueued) {
  Bytes offCurve = hex(kTestPointHex);
  offCurve.back() ^= 1;
  struct {
    const char* note;
    std::function<std::string()> fail;
  } cases[] = {
      {"a PEM that holds no key", [] { return errorText(publicKeyFromPem("not a key")); }},
      {"a curve with no name", [] { return errorText(publicKeyFromPem(kUnnamedCurvePem)); }},
      {"a point off the curve", [&] { return errorText(publicKeyFromPoint(offCurve)); }},
  };
  for (const auto& c : cases) {
    ERR_clear_error();
    const std::string own = c.fail();
    EXPECT_NE(own, "no error") << c.note;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.note << ": left queued";
    // What an unrelated failure earlier on this thread left behind.
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    EXPECT_EQ(c.fail(), own) << c.note;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.note << ": left queued";
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace qwibit
