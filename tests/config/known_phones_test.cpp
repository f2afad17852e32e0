#include "config/known_phones.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/account_names.h"
#include "common/file_watch.h"
#include "device/endpoint_url.h"

namespace qwibit {
namespace {

namespace fs = std::filesystem;

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

constexpr const char* kOrigin = "https://192.168.1.23:5051";
constexpr const char* kPinA = "sha256//n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
constexpr const char* kPinB = "sha256//Wnp4zKSg9CDZvGK7Zpw8J1njn3I9OuENy+DwgVoH7NQ=";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A folder of its own, with the file to be in a folder not made yet.
class KnownPhonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qwibit-known-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    dir = root + "/devadedozavure";
    file = dir + "/known_phones.txt";
  }
  void TearDown() override { fs::remove_all(root); }

  // A store of `path` that reads lines as the link does and collects what it
  // warns of.
  std::unique_ptr<KnownPhones> open(const Result<std::string>& path) {
    return std::make_unique<KnownPhones>(path, httpsOrigin, [this](const std::string& text) {
      std::lock_guard lock(mu);
      warnings.push_back(text);
    });
  }
  std::unique_ptr<KnownPhones> open() { return open(file); }

  std::string root, dir, file;
  std::mutex mu;
  std::vector<std::string> warnings;
};

TEST_F(KnownPhonesTest, FirstRecordMakesTheFileWithMode0600) {
  const auto known = open();
  EXPECT_EQ(known->pinOf(kOrigin).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir)) << "a look-up creates nothing";

  const auto recorded = known->record(kOrigin, kPinA);
  ASSERT_TRUE(recorded) << recorded.error().text;
  EXPECT_TRUE(recorded->added);
  EXPECT_EQ(recorded->pin, kPinA);
  EXPECT_EQ(readText(file), std::string(kOrigin) + " " + kPinA + "\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(known->pinOf(kOrigin).value(), kPinA);

  // Another key for the same phone does not replace the one recorded.
  const auto again = known->record(kOrigin, kPinB);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->added);
  EXPECT_EQ(again->pin, kPinA);
  EXPECT_EQ(open()->pinOf(kOrigin).value(), kPinA) << "what another process reads";
  EXPECT_TRUE(fs::exists(file + ".lock"));
  EXPECT_EQ(modeOf(file + ".lock"), 0600u);
}

TEST_F(KnownPhonesTest, ReadsAndKeepsWhatPeopleWrote) {
  fs::create_directories(dir);
  const std::string handWritten =
      "# phones I trust\n"
      "\n"
      "https://10.0.0.5:5051\t " +
      std::string(kPinB) +
      " \r\n"
      "https://10.0.0.6:5051 " +
      kPinB +
      "\n"
      "https://10.0.0.6:5051 " +
      kPinA +
      "\n"  // the first line of a phone wins
      "HTTPS://LocalHost:05051/ " +
      kPinA +
      "\n"  // read as a typed address is
      "https://[0:0:0:0:0:0:0:1] " +
      kPinB +
      "\n"
      "10.0.0.8 " +
      kPinA +
      "\n"  // a plain http phone has no pin
      "https://10.0.0.300:5051 " +
      kPinA +
      "\n"
      "https://10.0.0.7:5051";  // no pin, no line end
  writeText(file, handWritten);
  const auto known = open();
  EXPECT_EQ(known->pinOf("https://10.0.0.5:5051").value(), kPinB);
  EXPECT_EQ(known->pinOf("https://10.0.0.6:5051").value(), kPinB);
  EXPECT_EQ(known->pinOf("https://localhost:5051").value(), kPinA);
  EXPECT_EQ(known->pinOf("https://[::1]:5051").value(), kPinB);
  EXPECT_EQ(known->pinOf("http://10.0.0.8:5050").value(), std::nullopt);
  EXPECT_EQ(known->pinOf("https://10.0.0.7:5051").value(), std::nullopt);
  EXPECT_EQ(known->pinOf("# phones I trust").value(), std::nullopt);
  const std::vector<std::string> told = {
      file + " 第 8 行已忽略: 不是 https:// 地址: 10.0.0.8",
      file + " 第 9 行已忽略: IP地址无效: https://10.0.0.300:5051",
      file + " 第 10 行已忽略: 没有证书指纹",
  };
  EXPECT_EQ(warnings, told);

  // Each is told once, however often the file is read again.
  ASSERT_TRUE(known->record(kOrigin, kPinA));
  EXPECT_EQ(readText(file), handWritten + "\n" + kOrigin + " " + kPinA + "\n");
  EXPECT_EQ(known->pinOf(kOrigin).value(), kPinA);
  EXPECT_EQ(warnings, told);
}

// The file says which key each phone must show: one that someone else can
// change is not used, and nothing is recorded into it.
TEST_F(KnownPhonesTest, RefusedWhereOthersCanChangeIt) {
  ASSERT_TRUE(open()->record(kOrigin, kPinA));
  const std::string fix = "；请运行 chmod 600 " + file;
  struct {
    mode_t file, folder;
    std::string error;  // empty: used
  } cases[] = {
      {0600, 0700, ""},
      {0644, 0755, ""},  // read by others: the pins are no secret
      {0640, 0750, ""},
      {0666, 0700, "已知手机文件 " + file + " 的权限是 0666，其他用户可以修改它" + fix},
      {0602, 0700, "已知手机文件 " + file + " 的权限是 0602，其他用户可以修改它" + fix},
      {0620, 0700, "已知手机文件 " + file + " 的权限是 0620，其他用户可以修改它" + fix},
      {0600, 0777,
       "已知手机文件 " + file + " 所在的文件夹 " + dir +
           " 的权限是 0777，其他用户可以替换其中的文件；请运行 chmod go-w " + dir},
      {0600, 0770,
       "已知手机文件 " + file + " 所在的文件夹 " + dir + " 的权限是 0770，组 " + groupName(getegid()) +
           " 的成员可以替换其中的文件；请运行 chmod g-w " + dir},
      // Sticky, as /tmp: others can't replace the file, but could have put
      // theirs there first.
      {0600, 01777,
       "已知手机文件 " + file + " 所在的文件夹 " + dir +
           " 的权限是 1777，其他用户可以替换其中的文件；请运行 chmod go-w " + dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(octal(c.file) + " in " + octal(c.folder));
    ASSERT_EQ(::chmod(file.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
    const std::string before = readText(file);
    const auto known = open();
    const auto pin = known->pinOf(kOrigin);
    const auto recorded = known->record("https://10.0.0.9:5051", kPinB);
    if (c.error.empty()) {
      EXPECT_EQ(pin.value_or(std::nullopt), kPinA);
      EXPECT_TRUE(recorded);
      continue;
    }
    ASSERT_FALSE(pin);
    EXPECT_EQ(pin.error().text, c.error);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().text, c.error);
    EXPECT_EQ(readText(file), before);
  }
}

TEST_F(KnownPhonesTest, AnotherUsersFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  constexpr unsigned kOther = 65534;
  ASSERT_TRUE(open()->record(kOrigin, kPinA));
  ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
  const std::string me = userName(::geteuid());
  const std::string error = "已知手机文件 " + file + " 属于用户 " + userName(kOther) + "（而不是 " + me +
                            "）；请运行 sudo chown " + me + " " + file + "，或删除它";
  const auto known = open();
  const auto pin = known->pinOf(kOrigin);
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().text, error);
  const auto recorded = known->record("https://10.0.0.9:5051", kPinB);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().text, error);
}

// A watch that reports what the test sets.
struct SetWatch : FileWatch {
  std::optional<std::uint64_t> changes() const override { return count.load(); }
  std::atomic<std::uint64_t> count{0};
};

// While the watch sees no change, the file is not looked at at all: what
// changed behind its back stays unseen until the count moves on. With the
// real watch, the count moves on by itself, an atomic replace included.
TEST_F(KnownPhonesTest, LooksAtTheFileOnlyAfterTheWatchSawAChange) {
  ASSERT_TRUE(open()->record(kOrigin, kPinA));
  SetWatch set;
  KnownPhones known(file, httpsOrigin, {}, &set);
  EXPECT_EQ(known.pinOf(kOrigin).value(), kPinA);
  writeText(file, std::string(kOrigin) + " " + kPinB + "\n");
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(known.pinOf(kOrigin).value(), kPinA) << "looked at the file with no change seen";
  ++set.count;
  EXPECT_FALSE(known.pinOf(kOrigin)) << "the folder others can write";
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ++set.count;
  EXPECT_EQ(known.pinOf(kOrigin).value(), kPinB);

  const auto watch = watchFiles({file});
  KnownPhones watched(file, httpsOrigin, {}, watch.get());
  EXPECT_EQ(watched.pinOf(kOrigin).value(), kPinB);
  const std::uint64_t before = watch->changes().value();
  // As another process records: a new file renamed over the old one.
  writeText(dir + "/.replacement", std::string(kOrigin) + " " + kPinA + "\n");
  fs::rename(dir + "/.replacement", file);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (watch->changes() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(watched.pinOf(kOrigin).value(), kPinA);
}

TEST_F(KnownPhonesTest, ALineDeletedByHandIsForgotten) {
  const auto known = open();
  ASSERT_TRUE(known->record(kOrigin, kPinA));
  ASSERT_TRUE(known->record("https://10.0.0.5:5051", kPinB));
  EXPECT_EQ(known->pinOf(kOrigin).value(), kPinA);

  // As an editor saves it: the same file, rewritten in place.
  writeText(file, std::string("https://10.0.0.5:5051 ") + kPinB + "\n");
  EXPECT_EQ(known->pinOf(kOrigin).value(), std::nullopt);
  const auto recorded = known->record(kOrigin, kPinB);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->added);
  EXPECT_EQ(known->pinOf(kOrigin).value(), kPinB);
}

TEST_F(KnownPhonesTest, OfConcurrentFirstContactsOneRecords) {
  const auto known = open();
  constexpr int kThreads = 8;
  std::atomic<int> added{0}, agreed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = t % 2 ? kPinA : kPinB;
      const auto recorded = known->record(kOrigin, mine);
      if (!recorded) return;
      if (recorded->added) ++added;
      if (recorded->pin == known->pinOf(kOrigin).value_or(std::nullopt)) ++agreed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(agreed.load(), kThreads) << "every one of them uses the pin recorded";
  const std::string text = readText(file);
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST_F(KnownPhonesTest, FailuresAddNothing) {
  // No place for the file at all.
  auto nowhere = open(fail("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  EXPECT_EQ(nowhere->pinOf(kOrigin).error().text, "neither $XDG_CONFIG_HOME nor $HOME are defined");
  EXPECT_EQ(nowhere->record(kOrigin, kPinA).error().text, "neither $XDG_CONFIG_HOME nor $HOME are defined");

  // The folder is a file.
  writeText(dir, "");
  const auto recorded = open()->record(kOrigin, kPinA);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().text, "mkdir " + dir + ": not a directory");
  fs::remove(dir);

  // The file is a folder.
  fs::create_directories(file);
  EXPECT_EQ(open()->pinOf(kOrigin).error().text, "read " + file + ": is a directory");
}

}  // namespace
}  // namespace qwibit
