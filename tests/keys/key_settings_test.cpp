/*
 * Checks the path of key settings from text to signing key: parsing and formatting, the search
 * through candidate places, the permission checks on file and folder, and the making of a first
 * key. Table-driven cases compare the complete Chinese error text, so a reworded message breaks
 * them. Tests that use the real lookup share one per-user file under HOME. The fixture deletes it
 * after each test, because a leftover would win over the development key that the next test may
 * expect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/account_names.h"
#include "config/user_config_dir.h"
#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "keys/key_settings_cache.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;
namespace fs = std::filesystem;

// Pads to at least four octal digits, the form used in the error texts: 0600 gives "0600" and
// 01777 gives "1777".
std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

const std::string kMask(kTestMaskHex);
// The advice that ends each malformed-file error, kept apart from malformed() because one test
// needs it after a real path.
const std::string kRegenerate = "；请运行 qwibit-keygen --force 重新生成密钥，并在手机端录入新的公钥";

// The name f.txt is built in, so a test that compares with this must pass "f.txt" to
// parseKeySettings.
std::string malformed(const std::string& detail) { return "密钥设置文件 f.txt 格式不正确：" + detail + kRegenerate; }

// Fragments are compared as lower-case hex, so "0A" must come back as "0a". An empty item between
// two commas stays as an empty fragment, so "0A , BBCC,,dd" gives four, while an empty value gives
// none at all.
TEST(ParseKeySettings, ReadsMaskAndFragments) {
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> fragmentsHex;
  } cases[] = {
      {"as keygen writes it",
       testSettingsText(),
       {"d9c089d396e0f191ccfbf0", "d9f4eee8f7ea86fae4df90", "94f3d49dd69491e2daf9ce", "98ddc7e4c8f8e2e9cde59c"}},
      {"CRLF, blanks, spaces, upper case, any order",
       "\r\n  desktopKeyFragments = 0A , BBCC,,dd \r\n\n# c\r\nrevealMask=" + kMask + "\r\n",
       {"0a", "bbcc", "", "dd"}},
      {"no fragments, no final line feed", "desktopKeyFragments=\nrevealMask=" + kMask, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parseKeySettings(c.text, "f.txt");
    // A failed assertion has to leave the test here, since the lines below dereference the result.
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(hexEncode(s->revealMask), kMask);
    std::vector<std::string> got;
    for (const auto& f : s->fragments) got.push_back(hexEncode(f));
    EXPECT_EQ(got, c.fragmentsHex);
  }
}

TEST(ParseKeySettings, NamesTheFileAndTheFault) {
  // Each building block is exactly one line, so the order in which a case joins them fixes the
  // line number its error must name.
  const std::string frag = "desktopKeyFragments=00\n";
  const std::string mask = "revealMask=" + kMask + "\n";
  struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", malformed("缺少 revealMask")},
      {"mask missing", frag, malformed("缺少 revealMask")},
      {"fragments missing", "# only\n" + mask, malformed("缺少 desktopKeyFragments")},
      {"mask of 20 bytes", "revealMask=" + kMask.substr(2) + "\n" + frag,
       malformed("revealMask 需要 21 字节，当前 20 字节")},
      {"mask of 22 bytes", "revealMask=" + kMask + "ff\n" + frag, malformed("revealMask 需要 21 字节，当前 22 字节")},
      {"mask odd digits", frag + "revealMask=" + kMask + "f\n", malformed("第 2 行的 revealMask 不是有效的十六进制")},
      {"fragment not hex", mask + "desktopKeyFragments=00,0g\n",
       malformed("第 2 行的 desktopKeyFragments 不是以逗号分隔的十六进制")},
      {"unknown name", mask + frag + "revealmask=00\n", malformed("第 3 行无法识别")},
      {"no equals sign", mask + "\n" + kMask + "\n" + frag, malformed("第 3 行无法识别")},
      {"mask twice", mask + frag + mask, malformed("第 3 行重复设置了 revealMask")},
      {"fragments twice", frag + frag + mask, malformed("第 2 行重复设置了 desktopKeyFragments")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parseKeySettings(c.text, "f.txt");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, c.error);
  }
}

// Uses a freshly generated key, so the round trip is not tied to the fixed test values.
TEST(FormatKeySettings, IsReadBack) {
  auto generated = generateKeySettings();
  ASSERT_TRUE(generated);
  auto parsed = parseKeySettings(formatKeySettings(*generated), "x");
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(*parsed, *generated);
}

// The per-user file of this test binary's own HOME (see test_main).
fs::path perUserFile() {
  // The function returns a value, so it can't use ASSERT. EXPECT records the failure and the
  // fallback path keeps the dereference of an empty result from happening.
  auto dir = appConfigDir();
  EXPECT_TRUE(dir);
  return fs::path(dir.value_or("/nonexistent")) / "desktop_key.txt";
}

class KeyLookup : public ::testing::Test {
 protected:
  void TearDown() override {
    // With an error code, remove_all doesn't throw on failure, and a test that never wrote the
    // file passes through here without trouble.
    std::error_code ec;
    fs::remove_all(perUserFile(), ec);
  }
};

TEST_F(KeyLookup, SearchesPerUserThenBesideTheProgramThenShare) {
  const auto c = keySettingsCandidates();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], perUserFile().string());
  // The expected paths are derived from the second candidate, so the test works in any build
  // folder. For programs in /x/bin the third place must be /x/share/qwibit/desktop_key.txt.
  const fs::path programDir = fs::path(c[1]).parent_path();
  EXPECT_TRUE(fs::exists(programDir / "signing_test")) << c[1];
  EXPECT_EQ(fs::path(c[1]).filename(), "desktop_key.txt");
  EXPECT_EQ(c[2], (programDir.parent_path() / "share/qwibit/desktop_key.txt").string());
}

TEST_F(KeyLookup, MissingEverywhereNamesThePlacesAndTheTool) {
  ScratchDir dir;
  const std::string a = (dir.path() / "a/desktop_key.txt").string();
  const std::string b = (dir.path() / "b/desktop_key.txt").string();
  auto found = findKeySettingsFile({a, b});
  ASSERT_FALSE(found);
  // The places are listed in search order, so a user can see which one would have been used first.
  EXPECT_EQ(found.error().text, "未找到密钥设置文件 desktop_key.txt（已查找：" + a + "、" + b +
                                    "）；请运行 qwibit-keygen 生成密钥，并在手机端录入它打印的公钥和 key id");
}

TEST_F(KeyLookup, FirstExistingFileWinsEvenIfBroken) {
  ScratchDir dir;
  const fs::path a = dir.path() / "a/desktop_key.txt";
  const fs::path b = dir.path() / "b/desktop_key.txt";
  writeFile(b, testSettingsText());
  auto found = findKeySettingsFile({a.string(), b.string()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, b.string());
  // Now the earlier place exists but can't be parsed. It must still win: falling through to the
  // valid file would sign with a different key and hide the damage.
  writeFile(a, "garbage\n");
  EXPECT_EQ(findKeySettingsFile({a.string(), b.string()}), a.string());
}

TEST_F(KeyLookup, UnreadableFileNamesItAndKeepsTheCause) {
  struct {
    const char* kind;
    std::string why;  // the cause after "read <path>: "
  } cases[] = {
      {"folder", "is a directory"},    // can't be read as a file, even by root
      {"fifo", "not a regular file"},  // must not wait for a writer
      {"link to /dev/zero", "not a regular file"},
      {"64 MiB", "file too large"},
  };
  for (const auto& c : cases) {
    // A new folder for each kind, because every case puts a different sort of object at the same
    // file name.
    ScratchDir dir;
    const fs::path p = dir.path() / "desktop_key.txt";
    const std::string kind = c.kind;
    if (kind == "folder") {
      fs::create_directories(p);
    } else if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    } else if (kind == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", p);
    } else {
      writeFile(p, testSettingsText());
      // Growing the file keeps the valid text at its start and fills the rest with zero bytes up
      // to 67108864 bytes, so the size limit has to be what refuses it.
      fs::resize_file(p, 64 << 20);
    }
    auto s = readKeySettingsFile(p.string());
    ASSERT_FALSE(s) << c.kind;
    const std::string cause = "read " + p.string() + ": " + c.why;
    EXPECT_EQ(s.error().text,
              "无法读取密钥设置文件: " + cause + "；请检查它的权限，或运行 qwibit-keygen --force 重新生成密钥")
        << c.kind;
    // The low-level reason must also survive as a separate cause, not only inside the longer
    // sentence shown to the user. The assertion comes first because the next line dereferences it.
    ASSERT_TRUE(s.error().cause) << c.kind;
    EXPECT_EQ(s.error().cause->text, cause) << c.kind;
  }
}

TEST_F(KeyLookup, PerUserFileWinsOverTheDevelopmentKey) {
  // The build provisions a development key beside the programs.
  auto beside = readKeySettingsFile(keySettingsCandidates()[1]);
  ASSERT_TRUE(beside) << beside.error().text;
  // No per-user file exists at this point, so the lookup has to fall through to the second
  // candidate and load the same settings.
  auto loaded = loadKeySettings();
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(*loaded, *beside);

  // From here the first candidate exists. The public point then shows which key the lookup chose,
  // without comparing private keys.
  writeFile(perUserFile(), testSettingsText());
  auto key = desktopPrivateKey();
  ASSERT_TRUE(key) << key.error().text;
  auto point = publicPointUncompressed(*key);
  ASSERT_TRUE(point);
  EXPECT_EQ(hexEncode(*point), kTestPointHex);
}

// Rewrites one path twice within a single process. A result remembered from the first call would
// make the later expectations fail.
TEST_F(KeyLookup, EveryCallReadsTheFileAgain) {
  writeFile(perUserFile(), testSettingsText());
  auto first = embeddedPrivateKeyBase64();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, kTestKeyText);

  // This parses without error, since an empty list is allowed, so the failure must come from the
  // later length check: 0 bytes where 32 are needed.
  writeFile(perUserFile(), "revealMask=" + kMask + "\ndesktopKeyFragments=\n");
  auto key = desktopPrivateKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 0 字节");

  writeFile(perUserFile(), "broken\n");
  key = desktopPrivateKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "密钥设置文件 " + perUserFile().string() + " 格式不正确：第 1 行无法识别" + kRegenerate);
}

// A key that someone else can read signs for them; one in a folder they can
// write may be swapped for theirs. Either is refused before any signing,
// wherever it is found, and even when a copy read earlier is kept.
TEST_F(KeyLookup, OnlyAPrivateFileIsUsed) {
  ScratchDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path file = bin / "desktop_key.txt";  // beside the program: no per-user file
  // The first place is never created, so each load has to go on to the second one.
  const std::vector<std::string> places{(dir.path() / "config/desktop_key.txt").string(), file.string()};
  writeFile(file, testSettingsText());
  // With a settle time of zero a copy may be kept at once. Loading it here, while the modes are
  // acceptable, lets the loop show that a kept copy doesn't bypass the permission check.
  KeySettingsCache cache(std::chrono::nanoseconds(0));
  ASSERT_TRUE(cache.load(places));

  const std::string fix = "；请运行 chmod 600 " + file.string();
  const std::string inFolder = "密钥设置文件 " + file.string() + " 所在的文件夹 " + bin.string();
  struct stat binStat {};
  ASSERT_EQ(::stat(bin.c_str(), &binStat), 0);
  // The error names the folder's group, which depends on the machine, so it is looked up instead
  // of written into the table.
  const std::string group = groupName(binStat.st_gid);
  struct {
    fs::perms file, folder;
    std::string error;  // empty: used
  } cases[] = {
      {fs::perms(0600), fs::perms(0700), ""},
      {fs::perms(0400), fs::perms(0755), ""},
      // A group's folder, as umask 002 makes them: its members could put
      // their key in the file's place.
      {fs::perms(0700), fs::perms(0775),
       inFolder + " 的权限是 0775，组 " + group + " 的成员可以替换其中的文件；请运行 chmod g-w " + bin.string()},
      {fs::perms(0644), fs::perms(0700), "密钥设置文件 " + file.string() + " 的权限是 0644，其他用户可以读取它" + fix},
      {fs::perms(0666), fs::perms(0700),
       "密钥设置文件 " + file.string() + " 的权限是 0666，其他用户可以读取和修改它" + fix},
      {fs::perms(0640), fs::perms(0700), "密钥设置文件 " + file.string() + " 的权限是 0640，其他用户可以读取它" + fix},
      {fs::perms(0620), fs::perms(0700), "密钥设置文件 " + file.string() + " 的权限是 0620，其他用户可以修改它" + fix},
      {fs::perms(0600), fs::perms(0777),
       inFolder + " 的权限是 0777，其他用户可以替换其中的文件；请运行 chmod go-w " + bin.string()},
      // Sticky, as /tmp: others can't replace the file, but can put theirs
      // there before it exists.
      {fs::perms(0600), fs::perms(01777),
       inFolder + " 的权限是 1777，其他用户可以替换其中的文件；请运行 chmod go-w " + bin.string()},
      {fs::perms(0600), fs::perms(01755), ""},
  };
  // Both ways in, the direct read and the cache, must give the same answer in each case. Write
  // access for the group alone names that group and advises g-w; write access for others advises
  // go-w. The sticky bit changes nothing: 01777 is refused and 01755 is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(octal(static_cast<unsigned>(c.file)) + " in " + octal(static_cast<unsigned>(c.folder)));
    fs::permissions(file, c.file);
    // Each folder mode in the table leaves the owner full access, so the next round can still
    // reach the file and change its mode.
    fs::permissions(bin, c.folder);
    const auto read = readKeySettingsFile(file.string());
    const auto kept = cache.load(places);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().text;
      EXPECT_TRUE(kept) << kept.error().text;
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, c.error);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text, c.error);
  }
  fs::permissions(bin, fs::perms(0700));

  // qwibit-keygen puts no key where it would be refused.
  fs::permissions(bin, fs::perms(0777));
  const auto settings = parseKeySettings(testSettingsText(), "test");
  ASSERT_TRUE(settings);
  const fs::path more = bin / "other_key.txt";
  const auto written = writeKeySettingsFile(more.string(), *settings, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "密钥设置文件 " + more.string() + " 所在的文件夹 " + bin.string() +
                                      " 的权限是 0777，其他用户可以替换其中的文件；请运行 chmod go-w " + bin.string());
  // The refusal must come before anything is created, so no key is left in a folder that others
  // can write to.
  EXPECT_FALSE(fs::exists(more));
  // 0755 lets others list the folder but not replace its files, which is enough for both writing
  // and reading back.
  fs::permissions(bin, fs::perms(0755));
  EXPECT_TRUE(writeKeySettingsFile(more.string(), *settings, false));
  EXPECT_TRUE(readKeySettingsFile(more.string()));
}

// The app's first run: a key is made only where none is found.
TEST_F(KeyLookup, FindOrMakeMakesAKeyOnlyWhenNoneIsFound) {
  ScratchDir dir;
  const fs::path perUser = dir.path() / "config/devadedozavure/desktop_key.txt";
  const fs::path beside = dir.path() / "bin/desktop_key.txt";
  const std::vector<std::string> places{perUser.string(), beside.string()};
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a stray
  // special bit would also fail the comparison.
  const auto modeOf = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };

  // None anywhere: a new key in the per-user place, private from the start.
  auto made = findOrMakeKeySettingsFile(places, perUser.string());
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->path, perUser.string());
  EXPECT_TRUE(made->made);
  EXPECT_EQ(modeOf(perUser), 0600u);
  // The folder didn't exist either, so its mode shows what the call itself creates.
  EXPECT_EQ(modeOf(perUser.parent_path()), 0700u);
  auto settings = readKeySettingsFile(perUser.string());
  ASSERT_TRUE(settings) << settings.error().text;
  EXPECT_TRUE(signingKeyFromSettings(*settings));
  // Saved so that the second call can be shown to leave the contents alone, not merely to report
  // the same path.
  const std::string text = readFile(perUser);

  // Found the next time, and left as it was.
  auto again = findOrMakeKeySettingsFile(places, perUser.string());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->path, perUser.string());
  EXPECT_FALSE(again->made);
  EXPECT_EQ(readFile(perUser), text);

  // A file in a later place counts as found (the development key).
  fs::remove(perUser);
  writeFile(beside, testSettingsText());
  auto found = findOrMakeKeySettingsFile(places, perUser.string());
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->path, beside.string());
  EXPECT_FALSE(found->made);
  EXPECT_FALSE(fs::exists(perUser));

  // None, and nowhere known or writable to make one: the reason.
  fs::remove(beside);
  // The per-user path is passed as a result that may hold an error. With no file found and no path
  // to create one at, that error comes back unchanged.
  auto noHome = findOrMakeKeySettingsFile(places, std::unexpected(Error("$HOME is not defined")));
  ASSERT_FALSE(noHome);
  EXPECT_EQ(noHome.error().text, "$HOME is not defined");
  writeFile(dir.path() / "plain", "not a folder");
  // A regular file stands where a folder is needed. The search must treat this path as not found,
  // and making the folder then fails whatever rights the user has.
  const fs::path blocked = dir.path() / "plain/desktop_key.txt";
  auto unwritable = findOrMakeKeySettingsFile({blocked.string()}, blocked.string());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().text, "mkdir " + (dir.path() / "plain").string() + ": not a directory");
}

}  // namespace
}  // namespace qwibit
