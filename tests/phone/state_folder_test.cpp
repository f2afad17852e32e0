// The state folder is used only while it is the user's own: a folder or an
// entry of another user, or one that others may write (by mode or ACL), is
// refused with what to do about it; a lock file is never followed.
#include "state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "nonce_journal.h"

namespace qwibit::phone {
namespace {

namespace fs = std::filesystem;

// The expected owner is passed to checkStateFolder, so a folder of another user can be tested
// without special rights: the folder belongs to this user and the check is told me + 1.
TEST(StateFolder, RefusedUnlessTheUsersOwn) {
  const std::string dir = std::string(std::getenv("HOME")) + "/state-check";
  const unsigned me = ::geteuid();
  const std::string key = dir + "/tls_key.pem";
  struct {
    const char* what;
    std::function<void()> make;
    unsigned uid;
    std::string error;  // "" when used
  } cases[] = {
      {"missing: made later, 0700", [] {}, me, ""},
      {"own, 0700, a 0600 key",
       [&] {
         // The modes are set with chmod after creation, because the umask would otherwise take
         // bits away from them. The stream is a temporary and closes at once, so the key is
         // complete before the check.
         fs::create_directory(dir), chmod(dir.c_str(), 0700), std::ofstream(key) << "k", chmod(key.c_str(), 0600);
       },
       me, ""},
      {"another user's", [&] { fs::create_directory(dir), chmod(dir.c_str(), 0700); }, me + 1,
       "状态文件夹 " + dir + " 属于 uid " + std::to_string(me) + "，不是运行 qwibit-phone 的 uid " +
           std::to_string(me + 1) + "；请运行 chown " + std::to_string(me + 1) + " " + dir +
           "，或用 XDG_STATE_HOME 换一个文件夹"},
      {"writable by all", [&] { fs::create_directory(dir), chmod(dir.c_str(), 0777); }, me,
       "状态文件夹 " + dir + " 的权限是 0777，其他用户可以修改它；请运行 chmod go-w " + dir},
      {"writable by its group", [&] { fs::create_directory(dir), chmod(dir.c_str(), 0770); }, me,
       "状态文件夹 " + dir + " 的权限是 0770，其他用户可以修改它；请运行 chmod go-w " + dir},
      {"a key others may write",
       [&] {
         fs::create_directory(dir), chmod(dir.c_str(), 0700), std::ofstream(key) << "k", chmod(key.c_str(), 0646);
       },
       me, "状态文件 " + key + " 的权限是 0646，其他用户可以修改它；请运行 chmod go-w " + key},
  };
  for (const auto& c : cases) {
    // Every row starts without a folder, so the first row really tests a missing one and no mode
    // or key is carried over.
    fs::remove_all(dir);
    c.make();
    const Status checked = checkStateFolder(dir, c.uid);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().text;
    } else {
      // An error can be read only from a failed result, so a row that wrongly passes must stop the
      // test here.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().text, c.error) << c.what;
    }
  }

  // The folder is made afresh with private modes, so that the owner and the ACL are each the only
  // thing wrong in the two checks that follow.
  fs::remove_all(dir);
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  std::ofstream(key) << "k";
  chmod(key.c_str(), 0600);
  // Where files can be given away (root, as CI runs): the attacker's key.
  if (::chown(key.c_str(), me + 1000, static_cast<gid_t>(-1)) == 0) {
    const Status checked = checkStateFolder(dir, me);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, "状态文件 " + key + " 属于 uid " + std::to_string(me + 1000) +
                                        "，不是运行 qwibit-phone 的 uid " + std::to_string(me) + "；请运行 chown " +
                                        std::to_string(me) + " " + key + "，或用 XDG_STATE_HOME 换一个文件夹");
    // Hands the key back. Otherwise the ACL check below would meet a foreign owner as well.
    ASSERT_EQ(::chown(key.c_str(), me, static_cast<gid_t>(-1)), 0);
  }
  // A write granted to another user by an ACL shows in the group bits.
  if (std::system(("setfacl -m u:12345:rw " + key + " 2>/dev/null").c_str()) == 0) {
    // The key was 0600; granting rw to a named user sets the ACL mask to rw, which stat shows as
    // group bits, hence 0660. Where setfacl is absent or fails, this part is skipped.
    const Status checked = checkStateFolder(dir, me);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, "状态文件 " + key + " 的权限是 0660，其他用户可以修改它；请运行 chmod go-w " + key);
  }
  fs::remove_all(dir);
}

TEST(StateFolder, ADanglingLockSymlinkIsNotFollowed) {
  const std::string dir = std::string(std::getenv("HOME")) + "/state-symlink";
  const std::string target = std::string(std::getenv("HOME")) + "/planted";
  fs::remove_all(dir);
  // Removing the folder would not remove a target left by an earlier run, as it lies outside. It
  // must not exist, or the last check would fail whatever open does.
  fs::remove(target);
  fs::create_directory(dir);
  // Opening this name with creation and without refusing links would make the target file, which
  // the test then looks for.
  fs::create_symlink(target, dir + "/" + nonceJournalName(1) + ".lock");
  const auto journal = NonceJournal::open(dir, 0);
  EXPECT_FALSE(journal);
  EXPECT_FALSE(fs::exists(target)) << "the link's target was made";
  fs::remove_all(dir);
}

TEST(StateFolder, JournalTemporariesOlderThanAMinuteAreRemoved) {
  const std::string dir = std::string(std::getenv("HOME")) + "/state-temporaries";
  fs::remove_all(dir);
  fs::create_directory(dir);
  // The three names separate the two conditions for removal: one is the journal's and old, one the
  // journal's and new, one old but with another name.
  const std::string old = dir + "/." + nonceJournalName(1) + ".a1b2c3";
  const std::string fresh = dir + "/." + nonceJournalName(2) + ".d4e5f6";
  const std::string other = dir + "/.unrelated.g7h8i9";
  for (const std::string& path : {old, fresh, other}) std::ofstream(path) << "x";
  // Two minutes is past the one-minute limit. The fresh file keeps the time of its creation just
  // above.
  for (const std::string& path : {old, other}) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  ASSERT_TRUE(NonceJournal::open(dir, 0));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh)) << "perhaps a rewrite in progress";
  EXPECT_TRUE(fs::exists(other)) << "not the journal's";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qwibit::phone
