// qwibit-keygen run as a program, the way a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/executable_dir.h"
#include "common/version.h"
#include "config/user_config_dir.h"
#include "keys/desktop_key.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;
namespace fs = std::filesystem;

// An exitCode of -1 means that the command could not be started or did not exit normally, so it
// can't be mistaken for a real exit status.
struct KeygenRun {
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

// Inside single quotes the shell takes everything literally except the quote itself. That one
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program found beside the test through the shell. The env text goes in front unquoted so
// that the shell sees an assignment such as NAME='value'; the caller must quote the value.
KeygenRun keygen(const std::vector<std::string>& args, const std::string& env = "") {
  auto dir = executableDir();
  EXPECT_TRUE(dir);
  std::string cmd = env + " " + shellQuote(dir.value_or(".") + "/qwibit-keygen");
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " 2>&1";
  KeygenRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output has been read to its end before this wait. Waiting first could hang, with the child
  // blocked on a full pipe.
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The value after `label` on its line of the output.
std::string lineAfter(const std::string& out, const std::string& label) {
  // For "key id: lab-2" the label is 8 characters long, so the value starts at 8 and runs to the
  // line feed. Without a line feed the count is huge and substr stops at the end of the text. A
  // missing label yields a marker that shows up in the failed comparison.
  const auto at = out.find(label);
  if (at == std::string::npos) return "<no " + label + ">";
  const auto start = at + label.size();
  return out.substr(start, out.find('\n', start) - start);
}

// Keeps the line feed after the end mark, because the result is compared exactly with PEM text
// that ends in one.
std::string pemIn(const std::string& out) {
  const auto begin = out.find("-----BEGIN PUBLIC KEY-----");
  const std::string endMark = "-----END PUBLIC KEY-----\n";
  const auto end = out.find(endMark);
  if (begin == std::string::npos || end == std::string::npos) return "<no PEM>";
  return out.substr(begin, end + endMark.size() - begin);
}

// Must match the program's output exactly, including the space at the end, or lineAfter would not
// find the value.
const std::string kPointLabel = "公钥（未压缩点 04||X||Y，base64）: ";

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The public half that a settings file really holds, found without keygen.
struct PublicHalf {
  std::string pem;
  std::string pointB64;
};
// Each failed step records a test failure and returns empty strings, so a broken file doesn't lead
// to dereferencing an error.
PublicHalf publicHalfOf(const fs::path& settingsFile) {
  auto settings = readKeySettingsFile(settingsFile.string());
  EXPECT_TRUE(settings) << settings.error().text;
  if (!settings) return {};
  auto key = signingKeyFromSettings(*settings);
  EXPECT_TRUE(key) << key.error().text;
  if (!key) return {};
  return {publicKeyPem(*key).value_or(""), base64Encode(publicPointUncompressed(*key).value_or(Bytes{}))};
}

TEST(Keygen, WritesAPrivateFileAndPrintsItsPublicKey) {
  ScratchDir dir;
  // Neither new nor sub exists yet, so the program must create both, and both must be private.
  const fs::path file = dir.path() / "new/sub/desktop_key.txt";
  const KeygenRun r = keygen({"--out", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700u);
  EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file) << "a temporary file was left";

  const PublicHalf expected = publicHalfOf(file);
  EXPECT_EQ(pemIn(r.out), expected.pem);
  EXPECT_EQ(lineAfter(r.out, kPointLabel), expected.pointB64);
  EXPECT_EQ(lineAfter(r.out, "key id: "), "desktop-v1");

  // The private key itself never shows.
  auto settings = readKeySettingsFile(file.string());
  ASSERT_TRUE(settings);
  const std::string keyText = revealEmbeddedString(settings->fragments, settings->revealMask);
  EXPECT_EQ(r.out.find(keyText), std::string::npos);
  // Searching for the first 20 characters as well catches output that shows the key only in part.
  EXPECT_EQ(r.out.find(keyText.substr(0, 20)), std::string::npos);
  EXPECT_EQ(r.out.find(hexEncode(settings->revealMask)), std::string::npos);
}

TEST(Keygen, RefusesToOverwriteWithoutForce) {
  ScratchDir dir;
  const fs::path file = dir.path() / "desktop_key.txt";
  ASSERT_EQ(keygen({"--out", file.string()}).exitCode, 0);
  // Comparing the full text shows both that a refusal changes nothing and that --force really
  // writes a different key.
  const std::string original = readFile(file);

  const KeygenRun refused = keygen({"--out", file.string()});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_EQ(refused.out, "qwibit-keygen: 密钥设置文件已存在: " + file.string() +
                             "；如要替换它，请加 --force（替换后需在手机端重新录入新的公钥）\n");
  EXPECT_EQ(readFile(file), original);

  const KeygenRun forced = keygen({"--out", file.string(), "--force"});
  ASSERT_EQ(forced.exitCode, 0) << forced.out;
  EXPECT_NE(readFile(file), original);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(lineAfter(forced.out, kPointLabel), publicHalfOf(file).pointB64);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left";
}

TEST(Keygen, DefaultsToThePerUserFileThatTheAppLoads) {
  auto dir = appConfigDir();
  ASSERT_TRUE(dir);
  // Clears the whole folder under the HOME that this process and the child program share, which is
  // how the key made by the child can be loaded here.
  fs::remove_all(*dir);  // so that keygen makes the folder
  // The spaces around the value check trimming: the printed key id must be plain lab-2.
  const KeygenRun made = keygen({}, "QWIBIT_KEY_ID='  lab-2  '");
  ASSERT_EQ(made.exitCode, 0) << made.out;
  EXPECT_EQ(lineAfter(made.out, "key id: "), "lab-2");
  const fs::path file = fs::path(*dir) / "desktop_key.txt";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(*dir), 0700u);

  auto key = desktopPrivateKey();
  ASSERT_TRUE(key) << key.error().text;
  auto point = publicPointUncompressed(*key);
  ASSERT_TRUE(point);
  EXPECT_EQ(lineAfter(made.out, kPointLabel), base64Encode(*point));

  // --print-public finds the same file by the app's own lookup.
  const KeygenRun shown = keygen({"--print-public"});
  ASSERT_EQ(shown.exitCode, 0) << shown.out;
  EXPECT_EQ(lineAfter(shown.out, "密钥设置文件: "), file.string());
  EXPECT_EQ(lineAfter(shown.out, kPointLabel), base64Encode(*point));
  EXPECT_EQ(pemIn(shown.out), pemIn(made.out));
  // Removed by hand, as these tests have no fixture; left in place, it would win over the
  // development key in later lookups.
  fs::remove(file);
}

TEST(Keygen, PrintsThePublicKeyOfAGivenFile) {
  ScratchDir dir;
  const fs::path file = dir.path() / "k.txt";
  // A fixed key makes the output predictable, so it is compared with known values instead of ones
  // computed from the file.
  writeFile(file, testSettingsText());
  const KeygenRun r = keygen({"--print-public", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(pemIn(r.out), kTestPublicPem);
  auto point = base64Decode(lineAfter(r.out, kPointLabel));
  ASSERT_TRUE(point);
  EXPECT_EQ(hexEncode(*point), kTestPointHex);

  const KeygenRun missing = keygen({"--print-public", (dir.path() / "none.txt").string()});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.out.find("no such file or directory"), std::string::npos) << missing.out;
}

TEST(Keygen, AnswersHelpVersionAndBadArguments) {
  const KeygenRun help = keygen({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--print-public"), std::string::npos);
  const KeygenRun version = keygen({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("qwibit-keygen ") + kVersion + "\n");

  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "qwibit-keygen: 未知选项: --bogus（用 --help 查看用法）\n"},
      {{"--out"}, "qwibit-keygen: --out 需要一个路径\n"},
      {{"stray"}, "qwibit-keygen: 多余的参数: stray（用 --help 查看用法）\n"},
      {{"--print-public", "a", "b"}, "qwibit-keygen: 多余的参数: b（用 --help 查看用法）\n"},
      {{"--print-public", "--force"}, "qwibit-keygen: --print-public 不能与 --out 或 --force 一起使用\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const KeygenRun r = keygen(c.args);
    // Wrong usage has its own exit code, 2. The output is compared whole, so an error must print
    // its one line and nothing more.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, c.message);
  }
}

}  // namespace
}  // namespace qwibit
