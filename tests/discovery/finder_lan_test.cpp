// The platform's finder against a real avahi-daemon, on the LAN of the
// test's own that lan.py makes (ctest runs this binary through it), with
// services published by avahi-publish.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/announcer.h"
#include "discovery/found_phones.h"
#include "discovery/phone_finder.h"
#include "discovery/said_lines.h"
#include "phone/child_process.h"

namespace qwibit {
namespace {

using namespace std::chrono_literals;

// What a started finder has reported, for the test thread to wait on.
class Heard {
 public:
  FinderSink sink() {
    return [this](FinderEvent e) {
      std::lock_guard lock(mu_);
      phones_.apply(e);
      events_.push_back(std::move(e));
      changed_.notify_all();
    };
  }

  // Waits (bounded) until `done` holds for the phones found so far.
  bool waitUntil(const std::function<bool(const std::vector<ListedPhone>&)>& done,
                 std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return done(phones_.list()); });
  }

  std::vector<ListedPhone> phones() {
    std::lock_guard lock(mu_);
    return phones_.list();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  FoundPhones phones_;
  std::vector<FinderEvent> events_;
};

std::string lanAddress() {
  const char* a = std::getenv("QWIBIT_LAN_ADDRESS");
  return a ? a : "";
}

// avahi-publish -s NAME _qwibit._tcp PORT TXT...: announced until destroyed.
std::unique_ptr<test::ChildProcess> publish(const std::string& name, int port, std::vector<std::string> txt) {
  std::vector<std::string> args{"-s", name, kServiceType, std::to_string(port)};
  args.insert(args.end(), txt.begin(), txt.end());
  return std::make_unique<test::ChildProcess>("/usr/bin/avahi-publish", args);
}

bool has(const std::vector<ListedPhone>& phones, const std::string& name, const std::string& address) {
  for (const auto& p : phones) {
    if (p.name == name && p.address == address) return true;
  }
  return false;
}

bool hasName(const std::vector<ListedPhone>& phones, const std::string& name) {
  for (const auto& p : phones) {
    if (p.name == name) return true;
  }
  return false;
}

using Said = test::SaidLines;

constexpr char kDaemonPid[] = "/run/avahi-daemon/pid";

// The daemon writes its pid file once it runs and removes it as it ends.
bool daemonRuns() { return std::filesystem::exists(kDaemonPid); }

// SIGTERM to the LAN's avahi-daemon, as a package upgrade sends.
bool stopDaemon() {
  std::ifstream file(kDaemonPid);
  pid_t pid = 0;
  return file >> pid && pid > 0 && kill(pid, SIGTERM) == 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class FinderOnLan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (lanAddress().empty()) GTEST_SKIP() << "not on the test's LAN: run through tests/discovery/lan.py";
  }
};

TEST_F(FinderOnLan, APublishedPhoneIsFoundWithItsAddressAndLostWhenItStops) {
  auto phone = publish("Test Phone", 5050, {"v=1"});
  Heard heard;
  auto daemon = makeDaemonClient(nullptr);
  auto finder = makePhoneFinder(*daemon);
  ASSERT_TRUE(finder->start(heard.sink()));
  const std::string address = lanAddress() + ":5050";
  ASSERT_TRUE(heard.waitUntil([&](const auto& p) { return has(p, "Test Phone", address); }))
      << "found " << heard.phones().size() << " phones";
  // One found once: the daemon's other sightings of it change nothing.
  EXPECT_EQ(heard.phones().size(), 1u);

  auto secure = publish("Secure Phone", 5051, {"v=1", "tls=1", "tls=0"});
  EXPECT_TRUE(heard.waitUntil([&](const auto& p) {
    return has(p, "Secure Phone", "https://" + lanAddress() + ":5051");
  })) << "the first \"tls\" counts";
  phone->terminate();
  EXPECT_TRUE(heard.waitUntil([&](const auto& p) { return !hasName(p, "Test Phone"); }));
  finder->stop();
  secure.reset();
  // Stopped: nothing more is heard.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(heard.phones().size(), 1u);
}

TEST_F(FinderOnLan, HostileAnnouncementsAreOnlyData) {
  const std::string markup = "<img src=x onerror=\"alert(1)\"></script>";
  std::vector<std::unique_ptr<test::ChildProcess>> published;
  published.push_back(publish(markup, 5050, {"v=1", "tls=<b>1</b>"}));
  published.push_back(publish("bell\x07 and \x1b[2J", 5052, {"v=1"}));
  published.push_back(publish("Newer Phone", 5053, {"v=2"}));
  published.push_back(publish("Last", 5054, {"v=1", "x=\x1b]0;title\x07"}));
  Heard heard;
  auto daemon = makeDaemonClient(nullptr);
  auto finder = makePhoneFinder(*daemon);
  ASSERT_TRUE(finder->start(heard.sink()));
  const std::string ip = lanAddress();
  EXPECT_TRUE(heard.waitUntil([&](const auto& p) {
    return has(p, markup, ip + ":5050") && has(p, "bell\\u0007 and \\u001b[2J", ip + ":5052") &&
           has(p, "Last", ip + ":5054");
  })) << "found "
      << heard.phones().size() << " phones";
  // Announced beside the others: by now it would have been seen.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(hasName(heard.phones(), "Newer Phone"));
  EXPECT_EQ(heard.phones().size(), 3u);
}

// One daemon client for a finder and an announcement, as an app that does
// both would hold: the daemon stops, and they wait; it starts again, and the
// same finder finds both the phone announced before and one announced after.
TEST_F(FinderOnLan, ADaemonRestartIsWaitedForAndBrowsingResumes) {
  Said said;
  auto daemon = makeDaemonClient(said.notice());
  ASSERT_TRUE(daemon->reachable());
  Heard heard;
  auto finder = makePhoneFinder(*daemon);
  ASSERT_TRUE(finder->start(heard.sink()));
  std::vector<std::string> problems;
  const auto first =
      announce(*daemon, {.name = "First Phone", .listen = lanAddress(), .port = 5060, .txt = {"v=1", "tls=0"}},
               [&](const std::string& why) { problems.push_back(why); });
  ASSERT_NE(first, nullptr);
  const std::string ip = lanAddress();
  ASSERT_TRUE(heard.waitUntil([&](const auto& p) { return has(p, "First Phone", ip + ":5060"); }));

  ASSERT_TRUE(stopDaemon());
  EXPECT_TRUE(heard.waitUntil([](const auto& p) { return p.empty(); })) << "lost while the daemon is gone";
  EXPECT_FALSE(daemon->reachable());
  ASSERT_TRUE(waitFor([] { return !daemonRuns(); }));
  const char* conf = std::getenv("QWIBIT_LAN_AVAHI_CONF");
  ASSERT_NE(conf, nullptr);
  const test::ChildProcess restarted(
      "/usr/sbin/avahi-daemon", std::vector<std::string>{"--no-drop-root", "--no-chroot", "--no-rlimits", "-f", conf});
  ASSERT_TRUE(waitFor(daemonRuns));

  auto later = publish("Later Phone", 5061, {"v=1"});
  EXPECT_TRUE(heard.waitUntil(
      [&](const auto& p) { return has(p, "First Phone", ip + ":5060") && has(p, "Later Phone", ip + ":5061"); }, 20s))
      << "found " << heard.phones().size() << " phones";
  EXPECT_TRUE(daemon->reachable());
  const auto lines = said.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("avahi-daemon 不可用（")) << lines[0];
  EXPECT_EQ(lines[1], "avahi-daemon 回来了");
  EXPECT_TRUE(problems.empty());
  finder->stop();
}

}  // namespace
}  // namespace qwibit
