// The platform's DNS-SD client where no daemon answers: it says so once,
// and its finders and announcements wait for the daemon without failing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/announcer.h"
#include "discovery/daemon_client.h"
#include "discovery/phone_finder.h"
#include "discovery/said_lines.h"

namespace qwibit {
namespace {

using namespace std::chrono_literals;

using Lines = test::SaidLines;

TEST(DaemonClientWithoutDaemon, SaysSoOnceAndItsUsersWait) {
  // A system bus that does not exist: no avahi-daemon behind it, whatever
  // this machine runs.
  const std::string bus = (std::filesystem::path(std::getenv("HOME")) / "no-system-bus").string();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  Lines said;
  auto daemon = makeDaemonClient(said.notice());
  const Status up = daemon->reachable();
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().text, "连不上 avahi-daemon（Daemon not running）");

  auto finder = makePhoneFinder(*daemon);
  int heard = 0;
  EXPECT_TRUE(finder->start([&](FinderEvent) { ++heard; }));
  std::vector<std::string> problems;
  const auto announced = announce(*daemon, {.name = "Waiting Phone", .listen = "0.0.0.0", .port = 5050, .txt = {"v=1"}},
                                  [&](const std::string& why) { problems.push_back(why); });
  EXPECT_NE(announced, nullptr) << "it waits for the daemon";
  // Past the first retries: still one line.
  std::this_thread::sleep_for(1500ms);
  finder->stop();
  finder->stop();
  EXPECT_EQ(heard, 0);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(said.lines(), std::vector<std::string>{"avahi-daemon 不可用（Daemon not running），等它回来"});
}

TEST(Announce, NothingForALoopbackAddress) {
  auto daemon = makeDaemonClient(nullptr);
  for (const char* listen : {"127.0.0.1", "::1", "localhost"}) {
    EXPECT_EQ(announce(*daemon, {.name = "Here", .listen = listen, .port = 5050, .txt = {"v=1"}}, nullptr), nullptr)
        << listen;
  }
}

}  // namespace
}  // namespace qwibit
