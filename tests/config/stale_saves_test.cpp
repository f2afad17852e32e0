/*
 * Ages a set of files, a folder and a link by hand, runs removeStaleSaves once over the folder
 * that holds them, and compares both its count and what is left on disk. A name goes only if it is
 * a plain file, starts with one of the two save prefixes, has something after the last dot and is
 * old enough: 61 seconds is, 10 is not.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/stale_saves.h"

namespace qwibit {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

TEST(StaleSaves, OnlyOldTemporaryFilesOfTheSavesGo) {
  enum Kind { kFile, kFolder, kLink };
  struct {
    const char* name;
    Kind kind;
    seconds age;
    bool removed;
  } cases[] = {
      {".last_ip.txt.Ab3xYz", kFile, seconds(120), true},
      {".known_phones.txt.Q9w8E7", kFile, seconds(61), true},
      {".last_ip.txt.fresh1", kFile, seconds(10), false},  // a save may be writing it now
      {".known_phones.txt.fresh2", kFile, seconds(0), false},
      {"last_ip.txt", kFile, seconds(3600), false},
      {"known_phones.txt", kFile, seconds(3600), false},
      {".last_ip.txt", kFile, seconds(3600), false},
      {".last_ip.txt.", kFile, seconds(3600), false},
      {".desktop_key.txt.Ab3xYz", kFile, seconds(3600), false},  // not one of these saves
      {"x.last_ip.txt.Ab3xYz", kFile, seconds(3600), false},
      {".last_ip.txt.folder", kFolder, seconds(3600), false},
      {".last_ip.txt.link", kLink, seconds(3600), false},
  };
  const fs::path dir = fs::path(std::getenv("HOME")) / "stale-saves";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "target").close();
  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    if (c.kind == kFile) std::ofstream(path) << "x";
    if (c.kind == kFolder) fs::create_directory(path);
    if (c.kind == kLink) fs::create_symlink(dir / "target", path);
    const auto mtime = std::chrono::duration_cast<std::chrono::nanoseconds>((now - c.age).time_since_epoch());
    // The access time is left alone. The age goes into the modification time, split into whole
    // seconds and the rest: 1'500'000'000 ns becomes 1 and 500'000'000.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(mtime.count() / 1'000'000'000), mtime.count() % 1'000'000'000}};
    // Without AT_SYMLINK_NOFOLLOW the link case would age its target, and the link itself would
    // stay fresh.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
  }
  int removed = 0;
  for (const auto& c : cases) removed += c.removed;
  EXPECT_EQ(removeStaleSaves(dir.string(), now), removed);
  // symlink_status looks at the link itself, not at its target.
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / c.name)), c.removed) << c.name;
  // A missing folder counts as nothing to remove.
  EXPECT_EQ(removeStaleSaves((dir / "missing").string(), now), 0);
}

}  // namespace
}  // namespace qwibit
