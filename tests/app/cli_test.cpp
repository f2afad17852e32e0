// Every installed program answers --help and --version. The tools refuse an
// unknown option with one line and a non-zero status; the app ignores it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "common/version.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

ProgramRun run(const std::string& program, const std::string& args) {
  const std::string dir = QWIBIT_BIN_DIR;
  const std::string errFile = ::testing::TempDir() + "cli_stderr.txt";
  const std::string cmd = "'" + dir + "/" + program + "' " + args + " 2>'" + errFile + "'";
  ProgramRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (FILE* f = fopen(errFile.c_str(), "r")) {
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.err.append(buf, n);
    fclose(f);
  }
  return r;
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
  const std::string version = qwibit::kVersion;
  struct {
    const char* program;
    const char* args;
    int status;
    std::string outHas;  // on stdout
    bool oneErrLine;     // exactly one line on stderr, nothing on stdout
  } cases[] = {
      {"qwibit-keyboard", "--help", 0, "qwibit-keygen", false},
      {"qwibit-keyboard", "--version", 0, "qwibit-keyboard " + version, false},
      {"qwibit-keygen", "--help", 0, "--print-public", false},
      {"qwibit-keygen", "--version", 0, version, false},
      {"qwibit-keygen", "--bogus", 2, "", true},
      {"qwibit-phone", "--help", 0, "--port", false},
      {"qwibit-phone", "--version", 0, version, false},
      {"qwibit-phone", "--bogus", 2, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
#ifndef QWIBIT_APP_BUILT
    if (std::string(c.program) == "qwibit-keyboard") continue;
#endif
    const ProgramRun r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    if (c.oneErrLine) {
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

// The app's own reading of its arguments; that it then starts is an end-to-end
// case (e2e_launcher_args), and so is what --pair shows (e2e_first_run).
TEST(CommandLine, AppIgnoresWhatLaunchersAdd) {
  struct {
    std::vector<const char*> args;  // after the program name
    bool exits;
    bool pair;
    std::string out;  // exactly
    std::string err;  // exactly
  } cases[] = {
      {{}, false, false, "", ""},
      {{"--version"}, true, false, "qwibit-keyboard " + std::string(qwibit::kVersion) + "\n", ""},
      {{"-psn_0_1234567"}, false, false, "", "qwibit-keyboard: ignoring '-psn_0_1234567'\n"},
      {{"--bogus"}, false, false, "", "qwibit-keyboard: ignoring '--bogus'\n"},
      {{"/home/u/a b.txt", "file:///x"}, false, false, "", "qwibit-keyboard: ignoring '/home/u/a b.txt' 'file:///x'\n"},
      // Help and version answer only alone.
      {{"--help", "x"}, false, false, "", "qwibit-keyboard: ignoring '--help' 'x'\n"},
      {{"--version", "--version"}, false, false, "", "qwibit-keyboard: ignoring '--version' '--version'\n"},
      // Still one line whatever the argument holds.
      {{"a\nb\x1b\x7f\xc2\x9b\xff"},
       false,
       false,
       "",
       "qwibit-keyboard: ignoring 'a\\u000ab\\u001b\\u007f\\u009b\uFFFD'\n"},
      {{""}, false, false, "", "qwibit-keyboard: ignoring ''\n"},
      // --pair among what a launcher adds, wherever it is.
      {{"--pair"}, false, true, "", ""},
      {{"-psn_0_1", "--pair", "--help"}, false, true, "", "qwibit-keyboard: ignoring '-psn_0_1' '--help'\n"},
      {{"--pair=yes"}, false, false, "", "qwibit-keyboard: ignoring '--pair=yes'\n"},
      // Only the exact spellings, and after "--" only words.
      {{"--pai", "-pair", "--", "--pair"},
       false,
       false,
       "",
       "qwibit-keyboard: ignoring '--pai' '-pair' '--' '--pair'\n"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("qwibit-keyboard")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    SCOPED_TRACE(c.err);
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    ASSERT_TRUE(out && err);
    const auto options = qwibit::readCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(!options, c.exits);
    EXPECT_EQ(options && options->pair, c.pair);
    EXPECT_EQ(std::string(outText, outSize), c.out);
    EXPECT_EQ(std::string(errText, errSize), c.err);
    std::free(outText);
    std::free(errText);
  }
}

}  // namespace
