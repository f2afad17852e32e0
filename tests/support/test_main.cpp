// Every test binary runs with a HOME and XDG_CONFIG_HOME of its own, so that no
// test reads or writes the real user's settings. The development key that the
// build provisions beside the executables is still found there.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (std::filesystem::temp_directory_path() / "qwibit-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  setenv("HOME", tmpl.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmpl + "/.config").c_str(), 1);
  unsetenv("QWIBIT_KEY_ID");
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
