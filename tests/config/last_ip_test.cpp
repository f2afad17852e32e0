/*
 * Exercises saveIP and savedIP on a real file below a temporary HOME: trimming, modes, error
 * texts, ownership and concurrent use. The Store fixture points the environment at that HOME first
 * and derives its paths from it, so SetUp has to run in that order. Tests then prepare folders and
 * modes, call the two functions with ipConfigPath(), and compare the bytes on disk with what is
 * reported. Permission tests go through withoutPrivileges, because root would not be stopped by
 * mode bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/account_names.h"
#include "config/last_ip.h"
#include "config/user_config_dir.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as "", the same as an empty one.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rewrites an existing file in place, so its owner and mode stay; the folder must exist already.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

// Each test gets a HOME of its own (0755, so that an unprivileged child can
// reach it) and no XDG_CONFIG_HOME; the environment is restored afterwards.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // nullopt records a variable that was not set, so that TearDown unsets it instead of leaving
      // it empty.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::string tmpl = (fs::temp_directory_path() / "qwibit-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    ::chmod(home.c_str(), 0755);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Asked only after HOME is replaced: before that, it would name the real user's folder.
    configDir = *userConfigDir();
    appDir = configDir + "/devadedozavure";
    file = appDir + "/last_ip.txt";
    // A fixed mask makes the modes independent of the shell: folders the tests create come out as
    // 0777 less 022, which is 0755.
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    // The error code overloads keep a failed clean-up from throwing out of TearDown.
    fs::permissions(home, fs::perms::all, ec);
    fs::remove_all(home, ec);
  }

  std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  std::string home, configDir, appDir, file;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  mode_t oldMask_ = 022;
};

TEST_F(Store, PathIsCleanedAndCreatesNothing) {
  const Result<std::string> path = ipConfigPath();
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_EQ(*path, cleanPath(file));
  EXPECT_TRUE(path->ends_with("/devadedozavure/last_ip.txt")) << *path;

  ::setenv("HOME", (home + "//./").c_str(), 1);
  // The extra "//./" after HOME must vanish from the path.
  EXPECT_EQ(ipConfigPath().value_or("error"), *path);
  EXPECT_FALSE(fs::exists(configDir));
}

TEST_F(Store, FirstStartReadsEmptyAndCreatesNothing) {
  const Result<std::string> got = savedIP(ipConfigPath());
  ASSERT_TRUE(got.has_value()) << got.error().text;
  // A missing file is a success with an empty address, not an error.
  EXPECT_EQ(*got, "");
  EXPECT_FALSE(fs::exists(configDir));
}

TEST_F(Store, SavesTheTrimmedAddressAndReadsItBack) {
  // U+3000, U+0085 and U+00A0 count as white space at the ends, so trimming only ASCII would fail
  // here.
  struct {
    std::string address, wantFile;
  } cases[] = {
      {"  192.168.1.10 \n", "192.168.1.10"},
      {"192.168.1.10", "192.168.1.10"},
      {"\u3000192.168.1.10\u3000", "192.168.1.10"},
      {"\u0085[fd00::20]:8080\u00A0", "[fd00::20]:8080"},
      {" 192.168 .1.10 ", "192.168 .1.10"},  // a space inside stays
      {"not an address", "not an address"},  // nothing is validated
      {"你好", "你好"},
      {"", ""},
      {" \t\u3000 ", ""},
      {"10.0.0.1", "10.0.0.1"},  // shorter than the one before: no stale tail
  };
  // All cases share one file, so each save also has to replace what the case before left.
  for (const auto& c : cases) {
    ASSERT_TRUE(saveIP(ipConfigPath(), c.address).has_value()) << "address: " << c.address;
    EXPECT_EQ(readBytes(file), c.wantFile) << "address: " << c.address;
    const Result<std::string> got = savedIP(ipConfigPath());
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, c.wantFile) << "address: " << c.address;
  }
  EXPECT_EQ(filesIn(appDir), std::vector<std::string>{"last_ip.txt"});  // no temporary left
}

TEST_F(Store, ReadsAHandEditedFileTrimmed) {
  // The bytes are written directly, so the trimming seen here is done by the read. "a\xFF" is not
  // valid UTF-8 and still comes back unchanged.
  struct {
    std::string content, want;
  } cases[] = {
      {"192.168.1.10\n", "192.168.1.10"},
      {"\r\n\u3000 192.168.1.10 \u3000\r\n", "192.168.1.10"},
      {"", ""},
      {"abc", "abc"},
      {"a\xFF", "a\xFF"},
  };
  fs::create_directories(appDir);
  for (const auto& c : cases) {
    writeBytes(file, c.content);
    const Result<std::string> got = savedIP(ipConfigPath());
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, c.want) << "content: " << c.content;
  }
}

TEST_F(Store, CreatedFoldersAre0700AndTheFile0600) {
  // The modes below say something about the save only if it made these folders itself.
  ASSERT_FALSE(fs::exists(configDir));
  ASSERT_TRUE(saveIP(ipConfigPath(), "192.168.1.10").has_value());
  // Under the mask 022 default modes would give 0755 and 0644, so 0700 and 0600 must come from the
  // save.
  EXPECT_EQ(modeOf(appDir), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  // Every folder the save made, and none that existed.
  for (std::string dir = configDir; dir != home; dir = fs::path(dir).parent_path().string()) {
    EXPECT_EQ(modeOf(dir), 0700u) << dir;
  }
  EXPECT_EQ(modeOf(home), 0755u);
}

TEST_F(Store, ExistingModesAreKept) {
  fs::create_directories(appDir);
  ::chmod(appDir.c_str(), 0755);
  writeBytes(file, "old");
  ::chmod(file.c_str(), 0644);
  // A new file would get 0600; over an existing one the save has to keep 0644.
  ASSERT_TRUE(saveIP(ipConfigPath(), "192.168.1.10").has_value());
  EXPECT_EQ(readBytes(file), "192.168.1.10");
  EXPECT_EQ(modeOf(appDir), 0755u);
  EXPECT_EQ(modeOf(file), 0644u);
}

TEST_F(Store, NoHome) {
  ::unsetenv("HOME");
  const Result<std::string> dir = userConfigDir();
  ASSERT_FALSE(dir.has_value());
#ifdef __APPLE__
  EXPECT_EQ(dir.error().text, "$HOME is not defined");
#endif
  // The first round leaves HOME unset and the second sets it to "": both must fail alike.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    if (empty) ::setenv("HOME", empty, 1);
    const Status saved = saveIP(ipConfigPath(), "192.168.1.10");
    ASSERT_FALSE(saved.has_value());
    // The error inside the path's Result comes through the save and the read unchanged.
    EXPECT_EQ(saved.error().text, dir.error().text);
    const Result<std::string> read = savedIP(ipConfigPath());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, dir.error().text);
  }
}

TEST_F(Store, AppFolderIsARegularFile) {
  fs::create_directories(configDir);
  writeBytes(appDir, "oops");
  const Status saved = saveIP(ipConfigPath(), "192.168.1.10");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text, "mkdir " + appDir + ": not a directory");
  const Result<std::string> read = savedIP(ipConfigPath());
  ASSERT_FALSE(read.has_value());
  // The save stops at making the folder, while the read, which makes none, stops at opening the
  // file.
  EXPECT_EQ(read.error().text, "open " + file + ": not a directory");
  EXPECT_EQ(readBytes(appDir), "oops");
}

TEST_F(Store, FileIsAFolder) {
  fs::create_directories(file);
  const Status saved = saveIP(ipConfigPath(), "192.168.1.10");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text, "open " + file + ": is a directory");
  const Result<std::string> read = savedIP(ipConfigPath());
  ASSERT_FALSE(read.has_value());
  // The system lets a folder be opened for reading and refuses the read itself, hence "read" here
  // and "open" for the save.
  EXPECT_EQ(read.error().text, "read " + file + ": is a directory");
  EXPECT_EQ(filesIn(appDir), std::vector<std::string>{"last_ip.txt"});
}

// Runs `check` without the right to write others' files: in a child that
// drops to "nobody" when the tests run as root, inline otherwise. Returns the
// texts that `check` produced.
std::string withoutPrivileges(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the uid is dropped, the process may no longer change its gid.
    std::string out = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? check() : "setuid failed";
    // Only this text reaches the parent. A failed assertion inside `check` would be lost with the
    // child, so checks return strings.
    const ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // The read returns 0 only when no write end is open, which is why the parent closes its own copy
  // first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(Store, NoPermission) {
  // Joins both outcomes with "|", since a single string has to carry them out of the child.
  auto errorsOf = [] {
    const Status saved = saveIP(ipConfigPath(), "192.168.1.10");
    const Result<std::string> read = savedIP(ipConfigPath());
    return (saved ? std::string("saved") : saved.error().text) + "|" +
           (read ? "read \"" + *read + "\"" : read.error().text);
  };
  // A folder above the file that may not be written.
  fs::create_directories(configDir);
  ::chmod(configDir.c_str(), 0555);
  // The save could make no folder, so the read finds no file and succeeds with an empty address.
  EXPECT_EQ(withoutPrivileges(errorsOf), "mkdir " + appDir + ": permission denied|read \"\"");

  // A file that may not be written or read, in a folder that may not be written.
  ::chmod(configDir.c_str(), 0755);
  fs::create_directories(appDir);
  writeBytes(file, "10.0.0.1");
  ::chmod(file.c_str(), 0);
  ::chmod(appDir.c_str(), 0555);
  EXPECT_EQ(withoutPrivileges(errorsOf), "open " + file + ": permission denied|open " + file + ": permission denied");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(readBytes(file), "10.0.0.1");
}

// Whoever can change the file chooses where the text goes: it must be the
// user's, in a folder of the user's that no one else can write.
TEST_F(Store, AFileOthersControlIsNeitherReadNorWrittenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  constexpr unsigned kOther = 65534;
  const std::string me = userName(::geteuid()), other = userName(kOther);
  fs::create_directories(appDir);
  ::chmod(appDir.c_str(), 0700);
  const std::string inFolder = "地址文件 " + file + " 所在的文件夹 " + appDir;
  struct {
    const char* kind;
    unsigned fileOwner, folderOwner, folderMode;
    std::string readError, saveError;  // empty: works
  } cases[] = {
      {"the user's", ::geteuid(), ::geteuid(), 0700, "", ""},
      {"the file another user's", kOther, ::geteuid(), 0700,
       "地址文件 " + file + " 属于用户 " + other + "（而不是 " + me + "）；请运行 sudo chown " + me + " " + file +
           "，或删除它",
       ""},  // a save puts a file of the user's in its place
      {"the folder another user's", ::geteuid(), kOther, 0700,
       inFolder + " 属于用户 " + other + "，其他用户可以替换其中的文件；请运行 sudo chown " + me + " " + appDir,
       inFolder + " 属于用户 " + other + "，其他用户可以替换其中的文件；请运行 sudo chown " + me + " " + appDir},
      {"the folder open to others", ::geteuid(), ::geteuid(), 0733,
       inFolder + " 的权限是 0733，其他用户可以替换其中的文件；请运行 chmod go-w " + appDir,
       inFolder + " 的权限是 0733，其他用户可以替换其中的文件；请运行 chmod go-w " + appDir},
  };
  // Each round writes the file afresh and sets owners and mode anew; its last two lines give the
  // folder back to the user for the next round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    writeBytes(file, "192.0.2.1");
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chown(appDir.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(appDir.c_str(), c.folderMode), 0);
    const Result<std::string> read = savedIP(ipConfigPath());
    EXPECT_EQ(read ? "" : read.error().text, c.readError);
    // A refused read falls back to the expected text, so this only tests reads that worked.
    EXPECT_EQ(read.value_or("192.0.2.1"), "192.0.2.1");
    const Status saved = saveIP(ipConfigPath(), "192.0.2.2");
    EXPECT_EQ(saved ? "" : saved.error().text, c.saveError);
    // A refused save must leave the old address in place.
    EXPECT_EQ(readBytes(file), saved ? "192.0.2.2" : "192.0.2.1");
    ::chown(appDir.c_str(), ::geteuid(), ::getegid());
    ::chmod(appDir.c_str(), 0700);
  }
}

TEST_F(Store, FailedSaveLeavesTheOldFile) {
  fs::create_directories(appDir);
  writeBytes(file, "10.0.0.1");
  ::chmod(file.c_str(), 0666);
  ::chmod(appDir.c_str(), 0555);  // the file may be written, but no file made beside it
  // Mode 0666 would allow writing in place, so the refusal comes from the 0555 folder, where no
  // replacement can be made.
  const std::string result = withoutPrivileges([] {
    const Status s = saveIP(ipConfigPath(), "192.168.1.10");
    return s ? std::string("saved") : s.error().text;
  });
  EXPECT_EQ(result, "open " + file + ": permission denied");
  ::chmod(appDir.c_str(), 0700);
  EXPECT_EQ(readBytes(file), "10.0.0.1");
  EXPECT_EQ(filesIn(appDir), std::vector<std::string>{"last_ip.txt"});
}

// Adds nothing to Store; it gives the test below a suite name of its own.
class Concurrency : public Store {};

TEST_F(Concurrency, SavesLeaveOneWholeAddress) {
  // Addresses of different lengths, so that a mixture of two shows.
  constexpr int kThreads = 16, kSaves = 50;
  auto addressOf = [](int t, int i) {
    return std::string(static_cast<std::size_t>(t % 4 + 1), ' ') + "10." + std::to_string(t) + "." +
           std::string(static_cast<std::size_t>(i % 7 + 1), '1') + ".1\n";
  };
  // The number of 1s repeats every seven saves, so the 800 saves hold 16 * 7 = 112 different
  // addresses.
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSaves; ++i) all.insert(std::string(trimSpace(addressOf(t, i))));
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // Every read during the saves sees nothing yet or one whole address.
    while (!done) {
      const Result<std::string> got = savedIP(ipConfigPath());
      // A fatal assertion here returns from the thread's lambda only; the writers still finish and
      // are joined.
      ASSERT_TRUE(got.has_value()) << got.error().text;
      if (!got->empty()) {
        ASSERT_TRUE(all.contains(*got)) << "read: " << *got;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) EXPECT_TRUE(saveIP(ipConfigPath(), addressOf(t, i)).has_value());
    });
  }
  // The writers are joined before `done` is set, so the reader keeps reading until the last save
  // is over.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  // Which save comes last is left open; the file only has to hold one of the addresses whole.
  EXPECT_TRUE(all.contains(readBytes(file))) << "file: " << readBytes(file);
  EXPECT_EQ(filesIn(appDir), std::vector<std::string>{"last_ip.txt"});
}

}  // namespace
}  // namespace qwibit
