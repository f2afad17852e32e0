/*
 * Checks reading files under a size limit, making nested folders and replacing a file in one step,
 * against the real file system. Each test works in a temporary folder of its own, made before it
 * and removed after it, so the tests share no files. Failures are compared by their full text,
 * which names the operation, the path and the reason. The replacement test also counts the
 * folder's entries, to show that no temporary file stays behind.
 */
#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qwibit {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qwibit-file-io-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits, leaving the permissions to compare with values such as 0600.
    return st.st_mode & 07777;
  }
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }

  std::string dir;
};

TEST_F(FileIo, ReadsWithinTheLimit) {
  const std::string file = dir + "/f";
  std::ofstream(file) << "12345";
  // The limit is inclusive: five bytes pass with 5 and fail with 4.
  EXPECT_EQ(readWholeFile(file, 5).value_or("error"), "12345");
  const auto tooLarge = readWholeFile(file, 4);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().text, "read " + file + ": file too large");

  const auto missing = readWholeFile(dir + "/none", 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open " + dir + "/none: no such file or directory");
  const auto maybe = readFileIfExists(dir + "/none", 5);
  ASSERT_TRUE(maybe) << maybe.error().text;
  // A missing file is a success holding an empty optional here, so the outer and inner values are
  // tested separately.
  EXPECT_FALSE(*maybe);
}

TEST_F(FileIo, ReadsOnlyRegularFilesAndNeverPastTheLimit) {
  const std::string file = dir + "/f";
  struct {
    const char* kind;
    std::string want;  // after "read <path>: "
  } cases[] = {
      {"fifo", "not a regular file"},  // with no writer: opening it must not wait for one
      {"link to /dev/zero", "not a regular file"},
      {"64 MiB", "file too large"},  // refused by its size, not read up to the limit
      {"folder", "is a directory"},
  };
  for (const auto& c : cases) {
    // Clears whatever kind the previous case left. For a link this removes the link, not its
    // target.
    fs::remove_all(file);
    const std::string kind = c.kind;
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (kind == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", file);
    } else if (kind == "64 MiB") {
      std::ofstream(file).close();
      // Sets the size to 64 MiB without writing any data, far above the limit of 4096 used below.
      fs::resize_file(file, 64 << 20);
    } else {
      fs::create_directory(file);
    }
    const auto got = readFileIfExists(file, 4096);
    ASSERT_FALSE(got) << c.kind;
    EXPECT_EQ(got.error().text, "read " + file + ": " + c.want) << c.kind;
  }
  // A link to a regular file is followed.
  fs::remove_all(file);
  std::ofstream(dir + "/target") << "abc";
  fs::create_symlink(dir + "/target", file);
  EXPECT_EQ(readWholeFile(file, 3).value_or("error"), "abc");
}

TEST_F(FileIo, MakesEachMissingFolderWithTheMode) {
  ASSERT_TRUE(makeDirs(dir + "/a/b/c", 0700));
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(modeOf(dir + sub), 0700u) << sub;
  ASSERT_TRUE(makeDirs(dir + "/a/b", 0755));  // existing folders stay as they are
  EXPECT_EQ(modeOf(dir + "/a/b"), 0700u);

  std::ofstream(dir + "/a/file") << "x";
  const Status s = makeDirs(dir + "/a/file/d", 0700);
  ASSERT_FALSE(s);
  // The error names the part of the path that is in the way, not the whole path asked for.
  EXPECT_EQ(s.error().text, "mkdir " + dir + "/a/file: not a directory");
}

TEST_F(FileIo, ReplacesWholeWithTheRightModeAndLeavesNoTemporary) {
  const std::string file = dir + "/f";
  // 0600 under this mask gives 0400, so the 0600 expected below cannot come from creation alone.
  // The mask belongs to the whole process and is put back before any check can leave the test.
  const mode_t oldMask = ::umask(0277);  // would leave a fresh temporary file 0400
  auto r = replaceFileAtomically(file, "one", {.mode = 0600});
  ::umask(oldMask);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, ReplaceOutcome::written);
  EXPECT_EQ(contentOf(file), "one");
  EXPECT_EQ(modeOf(file), 0600u);

  ::chmod(file.c_str(), 0644);
  // The file's 0644 wins over the 0600 given here; the next call, without keepExistingMode, brings
  // it back to 0600.
  r = replaceFileAtomically(file, "two", {.mode = 0600, .keepExistingMode = true, .syncDirectory = true});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(contentOf(file), "two");
  EXPECT_EQ(modeOf(file), 0644u);

  r = replaceFileAtomically(file, "three", {.mode = 0600});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(modeOf(file), 0600u);

  // Finding the file already there is an outcome, not an error, and its content stays "three".
  r = replaceFileAtomically(file, "four", {.replaceExisting = false});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, ReplaceOutcome::alreadyExists);
  EXPECT_EQ(contentOf(file), "three");
  EXPECT_EQ(entries(), 1u) << "a temporary file was left";

  fs::create_directory(dir + "/sub");
  const auto intoFolder = replaceFileAtomically(dir + "/sub", "x", {.keepExistingMode = true});
  ASSERT_FALSE(intoFolder);
  EXPECT_EQ(intoFolder.error().text, "open " + dir + "/sub: is a directory");
  // The two entries are the file f and the folder sub.
  EXPECT_EQ(entries(), 2u) << "a temporary file was left";
}

}  // namespace
}  // namespace qwibit
