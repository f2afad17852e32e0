// qwibit-send's question about a key never seen before, on a terminal made
// of memory streams.
#include "trust_prompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qwibit::send {
namespace {

// Feeds typed bytes to the asker and compares the decision, the error text and the prompt with a
// table. ask() does one run, with a temporary file as the input and a memory stream as the output,
// and packs the results into one value. The second test gives a Terminal without streams and
// checks the refusal's text instead.
struct Answered {
  bool trusted = false;
  std::string error;
  std::string asked;  // what the terminal showed
};

Answered ask(const NewKey& key, const std::string& typed) {
  std::FILE* in = std::tmpfile();
  std::fputs(typed.c_str(), in);
  // Writing left the position at the end; without this the asker would meet the end of input and
  // each case would act like "".
  std::rewind(in);
  char* shown = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&shown, &size);
  const Status s = trustAsker(Terminal{in, out})(key);
  std::fclose(in);
  // open_memstream brings shown and size up to date only on a flush or close, so this comes before
  // the string is built.
  std::fclose(out);
  Answered a{s.has_value(), s ? "" : s.error().text, std::string(shown, size)};
  std::free(shown);
  return a;
}

TEST(TrustPrompt, OnlyYesTrustsAndNothingElseDoes) {
  NewKey key{"https://192.0.2.20:5051", {}};
  key.fingerprint.fill(0xab);
  const std::string shown = displayFingerprint(key.fingerprint);
  struct {
    std::string typed;
    bool trusted;
  } cases[] = {
      {"y\n", true},   {"YES\n", true},    {"  y \n", true}, {"y", true},  // no line end: the input's end
      {"\n", false},   {"n\n", false},     {"", false},      {"yess\n", false},
      {"ye\n", false}, {"yn\ny\n", false},  // one line is read
  };
  for (const auto& c : cases) {
    const Answered a = ask(key, c.typed);
    EXPECT_EQ(a.trusted, c.trusted) << ::testing::PrintToString(c.typed);
    EXPECT_EQ(a.asked, "手机 https://192.0.2.20:5051 出示的证书从没见过，证书指纹:\n" + shown +
                           "\n请与手机端显示的指纹核对。信任这台手机吗？[y/N] ");
    EXPECT_EQ(a.error, c.trusted ? "" : "没有信任手机 https://192.0.2.20:5051 的证书，什么也没有发出");
  }
}

TEST(TrustPrompt, WithNoTerminalRefusesWithTheFingerprintAndTheLineThatSends) {
  NewKey key{"https://192.0.2.20:5051", {}};
  key.fingerprint.fill(0x01);
  const Status s = trustAsker(Terminal{})(key);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, untrustedText(key));
  EXPECT_TRUE(s.error().text.starts_with(kUntrustedPrefix));
  EXPECT_NE(s.error().text.find("\n0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101\n"),
            std::string::npos);
  std::string compact;
  // The same 32 bytes as one run of 64 digits, without the groups of the displayed form.
  for (int i = 0; i < 32; ++i) compact += "01";
  EXPECT_NE(s.error().text.find("qwibit-send --trust " + compact + " --to https://192.0.2.20:5051"), std::string::npos);
}

}  // namespace
}  // namespace qwibit::send
