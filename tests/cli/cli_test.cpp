// Every installed program answers --help and --version and refuses an unknown
// option with one line and a non-zero status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The status stays -1 when the program could not be run or did not exit by itself, which matches
// no expected status.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

ProgramRun run(const std::string& program, const std::string& args) {
  const std::string dir = QWIBIT_BIN_DIR;
  const std::string errFile = testing::TempDir() + "cli_stderr.txt";
  // The quotes keep spaces in the paths together, while args stays bare for the shell to split.
  // The pipe carries stdout alone, so stderr goes through a file.
  const std::string cmd = "'" + dir + "/" + program + "' " + args + " 2>'" + errFile + "'";
  ProgramRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  // The pipe has been read to its end by now, so the program is not cut off while writing. The
  // result is a wait status, and the exit code has to be taken out of it.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (FILE* f = fopen(errFile.c_str(), "r")) {
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.err.append(buf, n);
    fclose(f);
  }
  return r;
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
  const std::string version = QWIBIT_VERSION;
  struct {
    const char* program;
    const char* args;
    int status;
    std::string outHas;  // on stdout
    bool oneErrLine;     // exactly one line on stderr, nothing on stdout
  } cases[] = {
      {"qwibit-keyboard", "--help", 0, "qwibit-keygen", false},
      {"qwibit-keyboard", "--version", 0, "qwibit-keyboard " + version, false},
      {"qwibit-keyboard", "--bogus", 2, "", true},
      {"qwibit-keyboard", "extra", 2, "", true},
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
    // Without the app in the build its rows are passed over, and the tools' rows still run.
    if (std::string(c.program) == "qwibit-keyboard") continue;
#endif
    const ProgramRun r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    // An empty outHas is found in any output, so the refusal rows depend on the checks below.
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    if (c.oneErrLine) {
      EXPECT_EQ(r.out, "");
      // Must stop here on empty output: size() - 1 would wrap round to npos, which find also
      // returns when there is no newline, and the next check would pass.
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

}  // namespace
