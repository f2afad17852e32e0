#include "common/private_file.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/account_names.h"

namespace qwibit {
namespace {

namespace fs = std::filesystem;

// A uid and gid that are not this process's: nobody's on Debian.
constexpr unsigned kOther = 65534;

// A folder of its own holding "f", both of mode 0700 and 0600.
class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qwibit-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    file = dir + "/f";
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir); }

  FileAccess accessOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid)};
  }

  // Sets the folder's access ACL from its text form ("u::rwx,u:65534:rwx,…").
  void setAcl(const std::string& text) {
    acl_t acl = acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    const int set = acl_set_file(dir.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    if (set != 0 && errno == ENOTSUP) GTEST_SKIP() << "no ACLs on " << dir;
    ASSERT_EQ(set, 0) << text;
  }

  std::string dir, file;
};

TEST_F(PrivateFileTest, AFileMustBeTheUsersAndClosedToOthers) {
  const std::string me = userName(::geteuid());
  struct {
    const char* kind;
    unsigned mode, uid;
    unsigned forbidden;
    std::string error;  // empty: accepted
  } cases[] = {
      {"mine, private", 0600, ::geteuid(), kGroupOrOthersReadWrite, ""},
      {"mine, read by all, only writes count", 0644, ::geteuid(), kGroupOrOthersWrite, ""},
      {"mine, any mode", 0666, ::geteuid(), kAnyModeBits, ""},
      {"mine, read by others", 0604, ::geteuid(), kGroupOrOthersReadWrite,
       "文件 " + file + " 的权限是 0604，其他用户可以读取它；请运行 chmod 600 " + file},
      // The owner decides the mode, so whatever it is, the file is refused.
      {"another user's", 0600, kOther, kAnyModeBits,
       "文件 " + file + " 属于用户 " + userName(kOther) + "（而不是 " + me + "）；请运行 sudo chown " + me + " " +
           file + "，或删除它"},
  };
  for (const auto& c : cases) {
    const Status got = checkFileMode("文件", file, {c.mode, c.uid}, c.forbidden);
    EXPECT_EQ(got ? "" : got.error().text, c.error) << c.kind;
  }
}

TEST_F(PrivateFileTest, AFolderMustBeTheUsersAndWritableByNoOneElse) {
  const std::string me = userName(::geteuid());
  const std::string start = "文件 " + file + " 所在的文件夹 " + dir;
  const std::string ourGroup = groupName(::getegid());
  struct {
    const char* kind;
    unsigned mode;
    std::string acl;  // access ACL in text form; empty: the mode instead
    std::string error;
  } cases[] = {
      {"0700", 0700, "", ""},
      {"0755", 0755, "", ""},
      {"sticky, closed to others", 01755, "", ""},
      {"others write", 0757, "", start + " 的权限是 0757，其他用户可以替换其中的文件；请运行 chmod o-w " + dir},
      {"group and others write", 0777, "",
       start + " 的权限是 0777，其他用户可以替换其中的文件；请运行 chmod go-w " + dir},
      {"sticky, open to others", 01777, "",
       start + " 的权限是 1777，其他用户可以替换其中的文件；请运行 chmod go-w " + dir},
      {"group writes", 0770, "",
       start + " 的权限是 0770，组 " + ourGroup + " 的成员可以替换其中的文件；请运行 chmod g-w " + dir},
      // An ACL entry lets one user write while the mode bits look private
      // but for the mask (which ls shows as the group's bits).
      {"ACL names a user", 0, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---",
       start + " 的访问控制列表（ACL）让用户 " + userName(kOther) +
           " 可以替换其中的文件；请运行 setfacl -x u:" + userName(kOther) + " " + dir},
      {"ACL names a group", 0, "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::---",
       start + " 的访问控制列表（ACL）让组 " + groupName(kOther) +
           " 的成员可以替换其中的文件；请运行 setfacl -x g:" + groupName(kOther) + " " + dir},
      // The mask takes the write away: the entry grants nothing.
      {"ACL masked", 0, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::---", ""},
      {"ACL reads only", 0, "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::r-x", ""},
      {"ACL names the owner", 0, "u::rwx,u:" + std::to_string(::geteuid()) + ":rwx,g::r-x,m::rwx,o::---",
       start + " 的权限是 0770，组 " + ourGroup + " 的成员可以替换其中的文件；请运行 chmod g-w " + dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    if (!c.acl.empty()) {
      setAcl(c.acl);
      if (::testing::Test::IsSkipped()) return;
    } else {
      ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    }
    const Status got = checkFolderOf("文件", file);
    EXPECT_EQ(got ? "" : got.error().text, c.error);
  }
}

// Whose the file and the folder are: another uid needs root to make.
TEST_F(PrivateFileTest, AnotherUsersFileOrFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  const std::string me = userName(::geteuid());
  ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
  const Status fileCheck = checkFileMode("文件", file, accessOf(file), kGroupOrOthersReadWrite);
  ASSERT_FALSE(fileCheck);
  EXPECT_EQ(fileCheck.error().text, "文件 " + file + " 属于用户 " + userName(kOther) + "（而不是 " + me +
                                        "）；请运行 sudo chown " + me + " " + file + "，或删除它");

  ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
  const Status folderCheck = checkFolderOf("文件", file);
  ASSERT_FALSE(folderCheck);
  EXPECT_EQ(folderCheck.error().text, "文件 " + file + " 所在的文件夹 " + dir + " 属于用户 " + userName(kOther) +
                                          "，其他用户可以替换其中的文件；请运行 sudo chown " + me + " " + dir);

  // Root's folders are fine: root may change anything anyway (the key
  // installed beside the program lives in one).
  ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  EXPECT_TRUE(checkFolderOf("文件", file));
}

}  // namespace
}  // namespace qwibit
