/*
 * Checks when a cached signing key is reused and when it is built again, by rewriting one settings
 * file and watching keysBuilt(). The settle time given to the cache decides this: zero lets a key
 * be kept at once, while an hour makes a new file too young to rely on.
 */
#include "keys/signing_key_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "support/key_support.h"

namespace qwibit {
namespace {

using namespace qwibit::test;
namespace fs = std::filesystem;

// The public point, which tells keys apart without touching the secret.
std::string pointOf(const PkeyHandle& key) {
  auto point = publicPointUncompressed(key);
  return point ? std::string(point->begin(), point->end()) : "no point";
}

TEST(SigningKeyCache, BuildsTheKeyOncePerSettingsFile) {
  ScratchDir dir;
  const fs::path file = dir.path() / "desktop_key.txt";
  const std::vector<std::string> places{file.string()};
  // The write must succeed over an existing file, since the test calls this repeatedly, each time
  // with a new random key.
  const auto write = [&] {
    auto settings = generateKeySettings();
    ASSERT_TRUE(settings) << settings.error().text;
    ASSERT_TRUE(writeKeySettingsFile(file.string(), *settings, true));
  };

  // Every time stamp counts as settled, so that a kept key is used at once.
  SigningKeyCache cache(places, std::chrono::nanoseconds(0));
  EXPECT_FALSE(cache.key()) << "no file yet";
  EXPECT_EQ(cache.keysBuilt(), 0u);

  write();
  auto first = cache.key();
  ASSERT_TRUE(first) << first.error().text;
  for (int i = 0; i < 5; ++i) {
    auto again = cache.key();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get()) << "the same key object while the file is unchanged";
  }
  EXPECT_EQ(cache.keysBuilt(), 1u);

  write();  // a key made while the app runs
  auto second = cache.key();
  ASSERT_TRUE(second);
  // The first key is read after the cache has replaced it, so a key already handed out must stay
  // valid.
  EXPECT_NE(pointOf(**second), pointOf(**first));
  EXPECT_EQ(cache.keysBuilt(), 2u);

  writeFile(file, "broken\n");
  EXPECT_FALSE(cache.key());
  EXPECT_FALSE(cache.key()) << "a failure is never kept";
  write();
  ASSERT_TRUE(cache.key());
  // The two failed calls add nothing to the count; only the three good files do.
  EXPECT_EQ(cache.keysBuilt(), 3u);
}

TEST(SigningKeyCache, AFileYoungerThanTheSettleTimeIsReadAgain) {
  ScratchDir dir;
  const fs::path file = dir.path() / "desktop_key.txt";
  auto settings = generateKeySettings();
  ASSERT_TRUE(settings);
  ASSERT_TRUE(writeKeySettingsFile(file.string(), *settings, true));
  // The file is seconds old, far below one hour, so both calls must build.
  SigningKeyCache cache({file.string()}, std::chrono::hours(1));
  ASSERT_TRUE(cache.key());
  ASSERT_TRUE(cache.key());
  EXPECT_EQ(cache.keysBuilt(), 2u) << "a rewrite within the same time stamp must not be missed";
}

}  // namespace
}  // namespace qwibit
