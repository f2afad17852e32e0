#include "config/known_phones.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qwibit {
namespace {

namespace fs = std::filesystem;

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

  std::string root, dir, file;
};

TEST_F(KnownPhonesTest, FirstRecordMakesTheFileWithMode0600) {
  KnownPhones known(file);
  EXPECT_EQ(known.pinOf(kOrigin).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir)) << "a look-up creates nothing";

  const auto recorded = known.record(kOrigin, kPinA);
  ASSERT_TRUE(recorded) << recorded.error().text;
  EXPECT_TRUE(recorded->added);
  EXPECT_EQ(recorded->pin, kPinA);
  EXPECT_EQ(readText(file), std::string(kOrigin) + " " + kPinA + "\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(known.pinOf(kOrigin).value(), kPinA);

  // Another key for the same phone does not replace the one recorded.
  const auto again = known.record(kOrigin, kPinB);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->added);
  EXPECT_EQ(again->pin, kPinA);
  EXPECT_EQ(KnownPhones(file).pinOf(kOrigin).value(), kPinA) << "what another process reads";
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
      "\n"                      // the first line of a phone wins
      "https://10.0.0.7:5051";  // no pin, no line end
  writeText(file, handWritten);
  KnownPhones known(file);
  EXPECT_EQ(known.pinOf("https://10.0.0.5:5051").value(), kPinB);
  EXPECT_EQ(known.pinOf("https://10.0.0.6:5051").value(), kPinB);
  EXPECT_EQ(known.pinOf("https://10.0.0.7:5051").value(), std::nullopt);
  EXPECT_EQ(known.pinOf("# phones I trust").value(), std::nullopt);

  ASSERT_TRUE(known.record(kOrigin, kPinA));
  EXPECT_EQ(readText(file), handWritten + "\n" + kOrigin + " " + kPinA + "\n");
}

TEST_F(KnownPhonesTest, ALineDeletedByHandIsForgotten) {
  KnownPhones known(file);
  ASSERT_TRUE(known.record(kOrigin, kPinA));
  ASSERT_TRUE(known.record("https://10.0.0.5:5051", kPinB));
  EXPECT_EQ(known.pinOf(kOrigin).value(), kPinA);

  // As an editor saves it: the same file, rewritten in place.
  writeText(file, std::string("https://10.0.0.5:5051 ") + kPinB + "\n");
  EXPECT_EQ(known.pinOf(kOrigin).value(), std::nullopt);
  const auto recorded = known.record(kOrigin, kPinB);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->added);
  EXPECT_EQ(known.pinOf(kOrigin).value(), kPinB);
}

TEST_F(KnownPhonesTest, OfConcurrentFirstContactsOneRecords) {
  KnownPhones known(file);
  constexpr int kThreads = 8;
  std::atomic<int> added{0}, agreed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = t % 2 ? kPinA : kPinB;
      const auto recorded = known.record(kOrigin, mine);
      if (!recorded) return;
      if (recorded->added) ++added;
      if (recorded->pin == known.pinOf(kOrigin).value_or(std::nullopt)) ++agreed;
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
  KnownPhones nowhere(fail("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  EXPECT_EQ(nowhere.pinOf(kOrigin).error().text, "neither $XDG_CONFIG_HOME nor $HOME are defined");
  EXPECT_EQ(nowhere.record(kOrigin, kPinA).error().text, "neither $XDG_CONFIG_HOME nor $HOME are defined");

  // The folder is a file.
  writeText(dir, "");
  KnownPhones blocked(file);
  const auto recorded = blocked.record(kOrigin, kPinA);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().text, "open " + file + ": not a directory");
  fs::remove(dir);

  // The file is a folder.
  fs::create_directories(file);
  KnownPhones folder(file);
  EXPECT_EQ(folder.pinOf(kOrigin).error().text, "read " + file + ": is a directory");
}

}  // namespace
}  // namespace qwibit
