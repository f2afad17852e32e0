/*
 * Checks when an AddressStore writes its file and when it leaves it alone, telling the two apart
 * by the inode. The file is also written and read through saveIP and savedIP, so what the store
 * leaves has to be readable without it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/address_store.h"
#include "config/last_ip.h"

namespace qwibit {
namespace {

namespace fs = std::filesystem;

// The file's identity: a write replaces the file, so its inode changes.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  // 0 stands for a file that can't be looked up, so a test rules it out before comparing.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class AddressStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = *ipConfigPath();
    fs::remove(file);
  }
  std::string file;
};

TEST_F(AddressStoreTest, WritesOnlyWhatTheFileDoesNotHoldYet) {
  AddressStore store(ipConfigPath());
  ASSERT_TRUE(store.save(" 192.168.1.10\n"));
  EXPECT_EQ(savedIP(ipConfigPath()).value_or("error"), "192.168.1.10");
  const ino_t written = inodeOf(file);
  ASSERT_NE(written, 0u);
  // The first save had spaces and a line end around it; this one is equal only once trimmed.
  ASSERT_TRUE(store.save("192.168.1.10"));
  EXPECT_EQ(inodeOf(file), written) << "the same address was written again";
  ASSERT_TRUE(store.save("192.168.1.11"));
  EXPECT_NE(inodeOf(file), written);
  EXPECT_EQ(savedIP(ipConfigPath()).value_or("error"), "192.168.1.11");
}

TEST_F(AddressStoreTest, ComparesWithTheFileItFindsAtTheFirstSave) {
  ASSERT_TRUE(saveIP(ipConfigPath(), "10.0.0.1"));
  const ino_t before = inodeOf(file);
  AddressStore store(ipConfigPath());
  // A new store has saved nothing itself, so only the file's content can tell it to skip.
  ASSERT_TRUE(store.save("10.0.0.1"));
  EXPECT_EQ(inodeOf(file), before);
  ASSERT_TRUE(store.save("10.0.0.2"));
  EXPECT_EQ(savedIP(ipConfigPath()).value_or("error"), "10.0.0.2");
}

TEST_F(AddressStoreTest, AFailedSaveIsTriedAgain) {
  AddressStore store(ipConfigPath());
  ASSERT_TRUE(store.save("10.0.0.1"));
  // The file's folder becomes a file: the next save fails.
  const fs::path dir = fs::path(file).parent_path();
  fs::remove_all(dir);
  std::ofstream(dir.string()) << "x";
  EXPECT_FALSE(store.save("10.0.0.2"));
  fs::remove(dir);
  // Had the failed save been remembered as done, this one would be skipped and no file would
  // exist.
  ASSERT_TRUE(store.save("10.0.0.2"));
  EXPECT_EQ(savedIP(ipConfigPath()).value_or("error"), "10.0.0.2");
}

}  // namespace
}  // namespace qwibit
