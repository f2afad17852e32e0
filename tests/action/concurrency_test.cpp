// Everything that tasks share, used from many threads at once: the mirror,
// the last address file and the message entry. Meant for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "action/action_support.h"
#include "config/last_ip.h"
#include "protocol/dispatch.h"
#include "protocol/realtime.h"

namespace qwibit {
namespace {

using test::AlertRecorder;
using test::freshAddress;
using test::RecordingServer;
using Json = nlohmann::json;

// The expected request count is worked out in advance. The mirror threads give 4 * 25 * 2 = 200.
// Of the 60 messages, 6 are clears with two requests each and 54 are realtime edits with one,
// which gives 66, so the server should see 266 in total.
TEST(Concurrency, MirrorSavesAndMessagesTogether) {
  AlertRecorder::instance().install();
  // The recorder lives as long as the process and keeps alerts from earlier tests, so the last
  // check compares with this count and not with zero.
  const std::size_t alertsBefore = AlertRecorder::instance().alerts().size();
  RecordingServer server;
  const std::string mirrorAddress = freshAddress(server);
  const std::string messageAddress = freshAddress(server);
  constexpr int kMirrorThreads = 4, kMirrorRounds = 25;
  constexpr int kSaveThreads = 4, kSaves = 25;
  constexpr int kMessages = 60;

  std::set<std::string> saved;
  std::vector<std::thread> threads;
  for (int t = 0; t < kMirrorThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMirrorRounds; ++i) {
        // Texts differ from every other, so each call sends exactly one request.
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(postRealtime(mirrorAddress, "你好 " + id).has_value());
        EXPECT_TRUE(postDeleteSync(mirrorAddress, 1, "d" + id).has_value());
      }
    });
  }
  for (int t = 0; t < kSaveThreads; ++t) {
    // The set is filled here on the main thread, and the saving thread rebuilds the same strings
    // itself, so the set needs no lock.
    for (int i = 0; i < kSaves; ++i) saved.insert("10." + std::to_string(t) + ".0." + std::to_string(i));
    threads.emplace_back([t] {
      for (int i = 0; i < kSaves; ++i) {
        EXPECT_TRUE(saveIP("10." + std::to_string(t) + ".0." + std::to_string(i)).has_value());
      }
    });
  }
  int expected = kMirrorThreads * kMirrorRounds * 2;
  for (int i = 0; i < kMessages; ++i) {
    // Messages 9, 19 and so on up to 59 are clears. As no two texts are equal, each realtime
    // message changes the entry and sends a request in whatever order the tasks run.
    const bool clear = i % 10 == 9;
    const Json message = {{"action", clear ? "clear" : "realtime"},
                          {"ip", messageAddress},
                          {"text", "m" + std::to_string(i)}};
    handleDarwinMessage(message.dump().c_str());
    expected += clear ? 2 : 1;
  }
  for (auto& t : threads) t.join();

  // Joining covers only the threads made above. The messages run as detached tasks, so their
  // requests may still be on the way.
  const auto requests = server.waitFor(static_cast<std::size_t>(expected), std::chrono::seconds(60));
  EXPECT_EQ(requests.size(), static_cast<std::size_t>(expected));
  for (const auto& r : requests) {
    const test::Sent sent = test::sentOf(r);
    if (sent.path == "/input") {
      EXPECT_GE(sent.fields.at("delete").get<int>(), 0) << sent;
      // An edit that removes nothing and inserts nothing should not reach the phone, because
      // unchanged text sends no request.
      EXPECT_TRUE(sent.fields.at("delete").get<int>() > 0 || !sent.fields.at("insert").get<std::string>().empty())
          << sent;
    } else {
      EXPECT_EQ(sent.path, "/delete");
    }
  }
  const Result<std::string> last = savedIP();
  ASSERT_TRUE(last.has_value()) << last.error().text;
  // The saves race, so any of the 100 addresses may be last, but the file must hold one of them
  // whole and not a mixture of two.
  EXPECT_TRUE(saved.contains(*last)) << "file holds: " << *last;
  EXPECT_EQ(AlertRecorder::instance().alerts().size(), alertsBefore);
}

}  // namespace
}  // namespace qwibit
