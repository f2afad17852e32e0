#include "keys/key_settings_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_watch.h"
#include "keys/key_provisioning.h"
#include "keys/key_settings.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;
namespace fs = std::filesystem;

// Settings told apart by their mask; `fragments` sets the file's size.
KeySettings settingsWith(std::uint8_t maskByte, std::size_t fragments) {
  KeySettings s;
  s.revealMask.assign(kRevealMaskSize, maskByte);
  s.fragments.assign(fragments, Bytes(kKeyFragmentSize, 0x5a));
  return s;
}

// The mask's hex on success, else the error's text.
std::string outcome(const Result<std::shared_ptr<const KeySettings>>& r) {
  return r ? hexEncode((*r)->revealMask) : r.error().text;
}

std::string maskHex(const KeySettings& s) { return hexEncode(s.revealMask); }

TEST(KeySettingsCache, ReadsTheFileAgainOnlyWhenItChanges) {
  ScratchDir dir;
  const fs::path user = dir.path() / "user/desktop_key.txt";
  const fs::path program = dir.path() / "program/desktop_key.txt";
  const fs::path elsewhere = dir.path() / "elsewhere/a.txt";
  const fs::path elsewhere2 = dir.path() / "elsewhere/b.txt";
  const std::vector<std::string> places{user.string(), program.string()};
  const KeySettings a = settingsWith(0xa1, 4), b = settingsWith(0xb2, 4), c = settingsWith(0xc3, 3);
  ASSERT_EQ(formatKeySettings(a).size(), formatKeySettings(b).size());
  ASSERT_NE(formatKeySettings(a).size(), formatKeySettings(c).size());
  const auto replace = [](const fs::path& p, const KeySettings& s) {
    ASSERT_TRUE(writeKeySettingsFile(p.string(), s, true));  // a new file moved into place
  };
  const auto relink = [&](const fs::path& target) {
    fs::remove(user);
    fs::create_symlink(target, user);
  };

  const std::string broken =
      "密钥设置文件 " + program.string() +
      " 格式不正确：第 1 行无法识别；请运行 qwibit-keygen --force 重新生成密钥，并在手机端录入新的公钥";

  // Every time stamp counts as old enough, so that a kept copy is used at once.
  KeySettingsCache cache(std::chrono::nanoseconds(0));
  struct {
    const char* step;
    std::function<void()> change;
    std::string want;  // mask hex, or the error text
    bool reads;        // whether the file is read for it
  } steps[] = {
      {"first look-up", [&] { replace(program, a); }, maskHex(a), true},
      {"unchanged", [] {}, maskHex(a), false},
      {"replaced by one of the same size", [&] { replace(program, b); }, maskHex(b), true},
      {"unchanged again", [] {}, maskHex(b), false},
      {"rewritten in place, size changed", [&] { writeFile(program, formatKeySettings(c)); }, maskHex(c), true},
      {"a file appears at an earlier place", [&] { replace(user, a); }, maskHex(a), true},
      {"it goes again: the later place's file is read anew", [&] { fs::remove(user); }, maskHex(c), true},
      {"broken", [&] { writeFile(program, "broken\n"); }, broken, true},
      {"still broken: a failure is never kept", [] {}, broken, true},
      {"mended", [&] { replace(program, b); }, maskHex(b), true},
      {"gone everywhere", [&] { fs::remove(program); },
       "未找到密钥设置文件 desktop_key.txt（已查找：" + user.string() + "、" + program.string() +
           "）；请运行 qwibit-keygen 生成密钥，并在手机端录入它打印的公钥和 key id",
       false},
      {"a symbolic link",
       [&] {
         replace(elsewhere, a);
         replace(elsewhere2, b);
         relink(elsewhere);
       },
       maskHex(a), true},
      {"the link unchanged", [] {}, maskHex(a), false},
      // The link itself is new, its target a file of the same size.
      {"the link pointed elsewhere", [&] { relink(elsewhere2); }, maskHex(b), true},
      {"the link's file replaced", [&] { replace(elsewhere2, a); }, maskHex(a), true},
      {"the link left dangling", [&] { fs::remove(elsewhere2); },
       "无法读取密钥设置文件: open " + user.string() +
           ": no such file or directory；请检查它的权限，或运行 qwibit-keygen --force 重新生成密钥",
       true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    const std::size_t before = cache.filesRead();
    EXPECT_EQ(outcome(cache.load(places)), s.want);
    EXPECT_EQ(cache.filesRead() - before, s.reads ? 1u : 0u);
  }
}

TEST(KeySettingsCache, ReadsAFileChangedMomentsAgoEveryTime) {
  ScratchDir dir;
  const fs::path file = dir.path() / "desktop_key.txt";
  const std::vector<std::string> places{file.string()};
  const KeySettings a = settingsWith(0xa1, 4), b = settingsWith(0xb2, 4);
  KeySettingsCache cache;

  writeFile(file, formatKeySettings(a));
  EXPECT_EQ(outcome(cache.load(places)), maskHex(a));
  // Same file, same size, and quite likely the same time stamp: only the
  // file's young age tells that it may have changed.
  writeFile(file, formatKeySettings(b));
  EXPECT_EQ(outcome(cache.load(places)), maskHex(b));
  EXPECT_EQ(outcome(cache.load(places)), maskHex(b));
  EXPECT_EQ(cache.filesRead(), 3u);
}

// A watch that reports what the test sets.
struct SetWatch : FileWatch {
  std::optional<std::uint64_t> changes() const override { return count.load(); }
  std::atomic<std::uint64_t> count{0};
};

// While the watch sees no change, nothing is looked at, not even a young
// file's times or its folder; once it sees one, the file counts again.
TEST(KeySettingsCache, LooksAtNothingWhileTheWatchSeesNoChange) {
  ScratchDir dir;
  const fs::path file = dir.path() / "desktop_key.txt";
  const std::vector<std::string> places{file.string()};
  const KeySettings a = settingsWith(0xa1, 4), b = settingsWith(0xb2, 4);
  SetWatch watch;
  KeySettingsCache cache(KeySettingsCache::kDefaultSettle, &watch);
  writeFile(file, formatKeySettings(a));
  EXPECT_EQ(outcome(cache.load(places)), maskHex(a));
  writeFile(file, formatKeySettings(b));  // the same size, quite likely the same time stamp
  fs::permissions(dir.path(), fs::perms(0777));
  EXPECT_EQ(outcome(cache.load(places)), maskHex(a));
  EXPECT_EQ(cache.filesRead(), 1u);
  ++watch.count;
  EXPECT_FALSE(cache.load(places)) << "the folder others can write";
  fs::permissions(dir.path(), fs::perms(0700));
  ++watch.count;
  EXPECT_EQ(outcome(cache.load(places)), maskHex(b));
  EXPECT_EQ(outcome(cache.load(places)), maskHex(b));
  EXPECT_EQ(cache.filesRead(), 3u);
}

TEST(KeySettingsCache, ServesManyThreadsAtOnce) {
  ScratchDir dir;
  const fs::path file = dir.path() / "desktop_key.txt";
  const KeySettings a = settingsWith(0xa1, 4);
  ASSERT_TRUE(writeKeySettingsFile(file.string(), a, true));
  KeySettingsCache cache(std::chrono::nanoseconds(0));
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (outcome(cache.load({file.string()})) != maskHex(a)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.filesRead(), std::size_t{kThreads});  // at most one miss each
}

}  // namespace
}  // namespace qwibit
