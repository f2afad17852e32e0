/*
 * Runs watches made by watchFiles against a real temporary folder and checks which changes move
 * their count on. A test creates the watch, reads its count, makes a change and lets movesOn poll
 * until the count differs. The count has to be read before the change, since it rises on another
 * thread and a later reading could already include it. The fixture gives each test a fresh root
 * and deletes it afterwards.
 */
#include "common/file_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace qwibit {
namespace {

namespace fs = std::filesystem;

// The watch's thread counts an event a moment after the file system made
// it: at most this long.
constexpr auto kNoticed = std::chrono::seconds(5);

// Whether the count moves on from `before` within kNoticed.
bool movesOn(const FileWatch& watch, std::uint64_t before) {
  const auto until = std::chrono::steady_clock::now() + kNoticed;
  while (std::chrono::steady_clock::now() < until) {
    const auto now = watch.changes();
    // An empty count ends the wait at once with false: a watch that stopped reporting has not seen
    // a change.
    if (!now || *now != before) return now.has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The temporary stream closes at the end of the statement, so the text is in the file on return.
// Truncating keeps the same inode, unlike the rename step below.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qwibit-watch-XXXXXX").string();
    // mkdtemp fills in the X's in place, so root takes the name only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    dir = root + "/app";
    file = dir + "/known_phones.txt";
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root, dir, file;
};

TEST_F(FileWatchTest, EveryChangeThatMattersMovesTheCountOn) {
  fs::create_directories(dir);
  write(file, "a");
  // The second path lies two folders deep in places that do not exist yet; later steps make them.
  const auto watch = watchFiles({file, root + "/not/yet/key.txt"});
  ASSERT_TRUE(watch->changes().has_value()) << "watched once made";
  struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"written in place", [&] { write(file, "b"); }},
      {"replaced by a rename",
       [&] {
         write(dir + "/.tmp", "c");
         fs::rename(dir + "/.tmp", file);
       }},
      {"the new file written in place", [&] { write(file, "d"); }},
      {"its mode", [&] { ::chmod(file.c_str(), 0666); }},
      {"its folder's mode", [&] { ::chmod(dir.c_str(), 0777); }},
      {"deleted", [&] { fs::remove(file); }},
      {"created", [&] { write(file, "e"); }},
      {"its folder moved away", [&] { fs::rename(dir, root + "/old"); }},
      {"another folder in its place",
       [&] {
         fs::create_directories(dir);
         write(file, "f");
       }},
      {"a place not made yet appears", [&] { fs::create_directories(root + "/not/yet"); }},
      {"and its file", [&] { write(root + "/not/yet/key.txt", "k"); }},
      {"a symbolic link to elsewhere",
       [&] {
         write(root + "/target.txt", "t");
         fs::remove(file);
         fs::create_symlink(root + "/target.txt", file);
       }},
      {"the link's target written", [&] { write(root + "/target.txt", "u"); }},
  };
  // Each step starts from what the earlier ones left, so their order matters: the write to
  // target.txt counts only because the step before made the watched path a link to it.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    const auto before = watch->changes();
    ASSERT_TRUE(before.has_value());
    s.change();
    EXPECT_TRUE(movesOn(*watch, *before));
  }
}

TEST_F(FileWatchTest, OtherFilesBesideItDoNotCount) {
  fs::create_directories(dir);
  write(file, "a");
  const auto watch = watchFiles({file});
  write(dir + "/last_ip.txt", "192.0.2.1");
  write(root + "/elsewhere.txt", "x");
  fs::create_directories(root + "/sibling");
  // A change that counts, made last: once it is seen, the others were read too.
  const auto before = watch->changes();
  ASSERT_TRUE(before.has_value());
  write(file, "b");
  ASSERT_TRUE(movesOn(*watch, *before));
  // From a count of n the one write must give n + 1; a neighbour counted after `before` was read
  // would push it higher.
  EXPECT_EQ(*watch->changes(), *before + 1);
}

TEST_F(FileWatchTest, APathThatCantBeWatchedReportsNothing) {
  EXPECT_EQ(watchFiles({"relative/known_phones.txt"})->changes(), std::nullopt);
}

}  // namespace
}  // namespace qwibit
