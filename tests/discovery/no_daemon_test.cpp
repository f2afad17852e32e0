// The platform's finder where no DNS-SD daemon answers: it says so, once,
// and reports nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "discovery/phone_finder.h"

namespace qwibit {
namespace {

TEST(FinderWithoutDaemon, FailsToStartWithAClearError) {
  // A system bus that does not exist: no avahi-daemon behind it, whatever
  // this machine runs.
  const std::string bus = (std::filesystem::path(std::getenv("HOME")) / "no-system-bus").string();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  auto finder = makePhoneFinder();
  int heard = 0;
  const Status started = finder->start([&](FinderEvent) { ++heard; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "无法查找局域网上的手机：连不上 avahi-daemon（Daemon not running）");
  finder->stop();
  finder->stop();
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace qwibit
