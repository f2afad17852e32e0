/*
 * Drives the realtime functions against a recording server and compares the requests they cause
 * with the exact edits expected. Behind those functions is a mirror that remembers, for each
 * address, the text last given for it, and an edit is the difference between that entry and the
 * new text. The tests therefore depend on the order of calls: each step's expected request follows
 * from the entry the previous step left. Several tests make the server fail and then succeed
 * again, and the next edit shows what the entry held after the failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "action/action_support.h"
#include "protocol/realtime.h"

namespace qwibit {
namespace {

using test::freshAddress;
using test::RecordingServer;
using test::Sent;
using test::sentOf;
using Json = nlohmann::json;

// The expected edit: `del` characters come off the end of the phone's text, then `insert` is
// appended. The count is in characters, not bytes, so the emoji in the scenarios is deleted with
// 1.
Sent input(int del, const std::string& insert) { return {"/input", Json{{"delete", del}, {"insert", insert}}}; }
Sent deletion(int count) { return {"/delete", Json{{"count", count}}}; }

// Each test gets its own server and its own key, so an entry left by another test can't change the
// edits it expects.
class Mirror : public ::testing::Test {
 protected:
  // Runs `op` and returns what reached the phone because of it.
  std::vector<Sent> sentBy(const std::function<Status()>& op, Status* status = nullptr) {
    // The server's list only grows, so the requests past this count belong to `op`. This works
    // because the post functions return only once the phone has answered, or without sending at
    // all.
    const std::size_t before = server.requests().size();
    Status s = op();
    if (status) *status = s;
    const auto all = sentOf(server.requests());
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  // Posts to the fixture's own address and expects success. Tests that expect a failure or use
  // another address call sentBy themselves.
  std::vector<Sent> realtime(const std::string& text) {
    Status s;
    auto sent = sentBy([&] { return postRealtime(address, text); }, &s);
    EXPECT_TRUE(s.has_value()) << s.error().text;
    return sent;
  }
  void failWith500() {
    server.respond([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  }
  void succeed() {
    server.respond([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  }

  // Declared before `address`, whose initializer needs the server's address; members are
  // initialized in order of declaration.
  RecordingServer server;
  const std::string address = freshAddress(server);
};

TEST_F(Mirror, Scenarios) {
  enum class Op { realtime, realtimeDelete, deleteSync, clear };
  struct Step {
    // The text the page shows after the step. realtimeDelete takes no text, so its step holds a
    // word that must have no effect.
    Op op;
    std::string text;
    std::vector<Sent> want;
  };
  // An edit keeps the common beginning of the old and new text. From "hello world" to "help" that
  // is "hel", so 11 - 3 = 8 characters go and "p" is added. After a deletion the entry is the text
  // given with it: "xyz" followed by a delete with "ab" leaves "ab", and "abc" then sends only
  // "c".
  struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first text is sent whole, unchanged text sends nothing",
       {{Op::realtime, "hello", {input(0, "hello")}},
        {Op::realtime, "hello", {}},
        {Op::realtime, "hello world", {input(0, " world")}},
        {Op::realtime, "help", {input(8, "p")}},
        {Op::realtime, "", {input(4, "")}}}},
      {"emoji counts as one", {{Op::realtime, "ok\U0001F44D", {input(0, "ok\U0001F44D")}},
                               {Op::realtime, "ok", {input(1, "")}}}},
      {"delete sets the entry to the page's text",
       {{Op::realtime, "xyz", {input(0, "xyz")}},
        {Op::deleteSync, "ab", {deletion(1)}},
        {Op::realtime, "abc", {input(0, "c")}}}},
      {"realtimeDelete empties the entry",
       {{Op::realtime, "abc", {input(0, "abc")}},
        {Op::realtimeDelete, "ignored", {deletion(1)}},
        {Op::realtime, "x", {input(0, "x")}}}},
      {"clear sends two deletions of 200 and sets the entry",
       {{Op::realtime, "hello", {input(0, "hello")}},
        {Op::clear, "", {deletion(200), deletion(200)}},
        {Op::realtime, "hi", {input(0, "hi")}},
        {Op::clear, "hi", {deletion(200), deletion(200)}},
        {Op::realtime, "hi!", {input(0, "!")}}}},
  };
  for (const auto& c : cases) {
    // One key for the whole case: its steps build on each other, while the next case starts from
    // an empty entry.
    const std::string key = freshAddress(server);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      Status status;
      const auto sent = sentBy(
          [&] {
            switch (step.op) {
              case Op::realtime: return postRealtime(key, step.text);
              case Op::realtimeDelete: return postRealtimeDelete(key);
              case Op::deleteSync: return postDeleteSync(key, 1, step.text);
              case Op::clear: return postClear(key, step.text);
            }
            // Each enumerator returns inside the switch; this gives the lambda a result on the
            // path after it.
            return Status{};
          },
          &status);
      EXPECT_TRUE(status.has_value()) << c.name << ", step " << i << ": " << status.error().text;
      EXPECT_EQ(sent, step.want) << c.name << ", step " << i;
    }
  }
}

TEST_F(Mirror, AddressesAreKeysAsTyped) {
  // Both reach the same phone, yet each has its own entry.
  const std::string other = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(realtime("hello"), std::vector<Sent>{input(0, "hello")});
  // The whole text goes out again because this spelling has no entry yet. With a shared entry the
  // text would be unchanged and nothing would be sent.
  EXPECT_EQ(sentBy([&] { return postRealtime(other, "hello"); }), std::vector<Sent>{input(0, "hello")});
}

TEST_F(Mirror, DeleteCountsBelowOneSendOne) {
  struct {
    std::int64_t count;
    int want;
  } cases[] = {{0, 1}, {-1, 1}, {-200, 1}, {1, 1}, {3, 3}, {200, 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(sentBy([&] { return postDelete(address, c.count); }), std::vector<Sent>{deletion(c.want)})
        << "count: " << c.count;
  }
}

// The entry moves to "abc" although the phone refused that edit. "abd" is then compared with "abc"
// and sends one deletion and "d"; compared with "ab" it would have sent "d" alone.
TEST_F(Mirror, FailedRequestKeepsTheNewEntry) {
  EXPECT_EQ(realtime("ab"), std::vector<Sent>{input(0, "ab")});
  failWith500();
  Status status;
  EXPECT_EQ(sentBy([&] { return postRealtime(address, "abc"); }, &status), std::vector<Sent>{input(0, "c")});
  ASSERT_FALSE(status.has_value());
  // The error ends with the response body, which is empty here, so the space before it is left at
  // the end.
  EXPECT_EQ(status.error().text, "POST /input failed: 500 Internal Server Error ");
  succeed();
  EXPECT_EQ(realtime("abd"), std::vector<Sent>{input(1, "d")});
}

TEST_F(Mirror, ClearStopsAtTheFirstFailure) {
  EXPECT_EQ(realtime("hello"), std::vector<Sent>{input(0, "hello")});
  failWith500();
  Status status;
  // A clear normally sends two deletions of 200; after the first one fails, the second is not
  // sent. The entry still becomes "left", which is why "left!" below sends only "!".
  EXPECT_EQ(sentBy([&] { return postClear(address, "left"); }, &status), std::vector<Sent>{deletion(200)});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, "POST /delete failed: 500 Internal Server Error ");
  succeed();
  EXPECT_EQ(realtime("left!"), std::vector<Sent>{input(0, "!")});
}

TEST_F(Mirror, ClearFailingSecondReturnsThatError) {
  int calls = 0;
  server.respond([&calls](const httplib::Request&, httplib::Response& res) {
    // Only the second deletion fails, so the error returned must be that of the later request and
    // not the success of the first.
    if (++calls == 2) {
      res.status = 503;
      res.set_content("busy\n", "text/plain");
    } else {
      res.status = 204;
    }
  });
  Status status;
  EXPECT_EQ(sentBy([&] { return postClear(address, ""); }, &status),
            (std::vector<Sent>{deletion(200), deletion(200)}));
  ASSERT_FALSE(status.has_value());
  // The body's final newline is trimmed from the error text.
  EXPECT_EQ(status.error().text, "POST /delete failed: 503 Service Unavailable busy");
}

// Both kinds of deletion change the entry even when the request fails. The first key goes from
// empty to "ab", so "abc" sends "c". The second goes from "abc" to empty, so "q" is sent with no
// deletions before it.
TEST_F(Mirror, DeletionsFailWithoutRollback) {
  const std::string other = freshAddress(server);
  EXPECT_EQ(sentBy([&] { return postRealtime(other, "abc"); }), std::vector<Sent>{input(0, "abc")});
  failWith500();
  EXPECT_FALSE(postDeleteSync(address, 1, "ab").has_value());
  EXPECT_FALSE(postRealtimeDelete(other).has_value());
  succeed();
  EXPECT_EQ(realtime("abc"), std::vector<Sent>{input(0, "c")});
  EXPECT_EQ(sentBy([&] { return postRealtime(other, "q"); }), std::vector<Sent>{input(0, "q")});
}

TEST(MirrorEmptyAddress, IsAKeyLikeAnyOther) {
  // The entry is set before the request fails; the same text then sends
  // nothing and succeeds.
  setRealtimeText("", "");
  const Status first = postRealtime("", "typed");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text, "IP地址不能为空");
  // The entry already holds "typed", so there is no edit to send and the empty address is not
  // reported.
  EXPECT_TRUE(postRealtime("", "typed").has_value());

  // The failed deletion leaves the entry at the text passed with it, so posting that text again
  // succeeds without a request.
  const Status deleted = postDeleteSync("", 1, "typed");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().text, "IP地址不能为空");
  EXPECT_TRUE(postRealtime("", "typed").has_value());
}

}  // namespace
}  // namespace qwibit
