#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "actions/action_support.h"
#include "actions/mirror.h"
#include "device/raw_http_server.h"

namespace qwibit {
namespace {

using test::RecordingServer;
using test::Sent;
using test::sentOf;
using Json = nlohmann::json;

Sent input(int del, const std::string& insert) { return {"/input", Json{{"delete", del}, {"insert", insert}}}; }
Sent deletion(int count) { return {"/delete", Json{{"count", count}}}; }

class MirrorActions : public ::testing::Test {
 protected:
  // Runs `op` and returns what reached the phone because of it.
  std::vector<Sent> sentBy(const std::function<Status()>& op, Status* status = nullptr) {
    const std::size_t before = server.requests().size();
    Status s = op();
    if (status) *status = s;
    const auto all = sentOf(server.requests());
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::vector<Sent> realtime(const std::string& text) {
    Status s;
    auto sent = sentBy([&] { return postRealtime(link, mirror, address, text); }, &s);
    EXPECT_TRUE(s.has_value()) << s.error().text;
    return sent;
  }
  void failWith500() {
    server.respond([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  }
  void succeed() {
    server.respond([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  }

  Mirror::Entry entry() const { return mirror.entry(phoneKey(address)); }

  RecordingServer server;
  const std::string address = server.address();
  DeviceLink link{linkSettingsFromEnvironment()};
  Mirror mirror;
};

// Deletions of 200 and then the rest, `total` in all.
std::vector<Sent> deletionsOf(int total) {
  std::vector<Sent> out;
  for (; total > 0; total -= 200) out.push_back(deletion(std::min(total, 200)));
  return out;
}

TEST_F(MirrorActions, Scenarios) {
  enum class Op { realtime, realtimeDelete, deleteSync, clear };
  struct Step {
    Op op;
    std::string text;
    std::vector<Sent> want;
  };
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
      // The phone types at its caret, at the end of what it was sent: an edit
      // before the end deletes back to it and types the rest again.
      {"edits before the end retype what follows them",
       {{Op::realtime, "helo", {input(0, "helo")}},
        {Op::realtime, "hello", {input(1, "lo")}},
        {Op::realtime, "Xhello", {input(5, "Xhello")}},
        {Op::realtime, "Xhello", {}},
        {Op::realtime, "Xhelo", {input(2, "o")}}}},
      {"a quick correction at the end",
       {{Op::realtime, "abq", {input(0, "abq")}}, {Op::realtime, "aboq", {input(1, "oq")}}}},
      {"emoji counts as one",
       {{Op::realtime, "ok\U0001F44D", {input(0, "ok\U0001F44D")}}, {Op::realtime, "ok", {input(1, "")}}}},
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
      {"clear covers a longer entry in deletions of at most 200",
       {{Op::realtime, std::string(1000, 'a'), {input(0, std::string(1000, 'a'))}},
        {Op::clear, "", deletionsOf(1000)},
        {Op::realtime, std::string(401, 'b'), {input(0, std::string(401, 'b'))}},
        {Op::clear, "", deletionsOf(401)}}},
  };
  for (const auto& c : cases) {
    Mirror fresh;
    const std::string key = address;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      Status status;
      const auto sent = sentBy(
          [&] {
            switch (step.op) {
              case Op::realtime: return postRealtime(link, fresh, key, step.text);
              case Op::realtimeDelete: return postRealtimeDelete(link, fresh, key);
              case Op::deleteSync: return postDeleteSync(link, fresh, key, 1, step.text);
              case Op::clear: return postClear(link, fresh, key, step.text);
            }
            return Status{};
          },
          &status);
      EXPECT_TRUE(status.has_value()) << c.name << ", step " << i << ": " << status.error().text;
      EXPECT_EQ(sent, step.want) << c.name << ", step " << i;
    }
  }
}

TEST_F(MirrorActions, EverySpellingOfOnePhoneSharesItsEntry) {
  EXPECT_EQ(realtime("hello"), std::vector<Sent>{input(0, "hello")});
  EXPECT_EQ(sentBy([&] { return postRealtime(link, mirror, "http://" + address + "/", "hello!"); }),
            std::vector<Sent>{input(0, "!")});
  EXPECT_EQ(sentBy([&] { return postDeleteSync(link, mirror, " " + address, 1, "hello"); }),
            std::vector<Sent>{deletion(1)});
  EXPECT_EQ(entry(), (Mirror::Entry{"hello", false}));
}

TEST(PhoneKey, IsTheOriginOrTheAddressOfNoPhone) {
  struct {
    std::string address, want;
  } cases[] = {
      {"127.0.0.1", "http://127.0.0.1:5050"},
      {"http://127.0.0.1:5050/", "http://127.0.0.1:5050"},
      {"127.0.0.1:5051", "http://127.0.0.1:5051"},
      // The same host over TLS is another phone, with a queue and entry of its own.
      {"https://127.0.0.1:5051", "https://127.0.0.1:5051"},
      {"https://127.0.0.1:5050", "https://127.0.0.1:5050"},
      {"", "invalid "},
      {"a b", "invalid a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(phoneKey(c.address), c.want) << c.address;
}

TEST_F(MirrorActions, DeleteCountsBelowOneSendOne) {
  struct {
    std::int64_t count;
    int want;
  } cases[] = {{0, 1}, {-1, 1}, {-200, 1}, {1, 1}, {3, 3}, {200, 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(sentBy([&] { return statusOf(postDelete(link, address, c.count)); }), std::vector<Sent>{deletion(c.want)})
        << "count: " << c.count;
  }
}

// A phone that refused an edit (outside 2xx) or never got it did not apply
// it: the entry goes back, and the next edit carries the missed text again.
TEST_F(MirrorActions, EditsThePhoneRefusedAreSentAgain) {
  EXPECT_EQ(realtime("ab"), std::vector<Sent>{input(0, "ab")});
  failWith500();
  Status status;
  EXPECT_EQ(sentBy([&] { return postRealtime(link, mirror, address, "abc"); }, &status),
            std::vector<Sent>{input(0, "c")});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, "POST /input failed: 500 Internal Server Error ");
  EXPECT_EQ(entry(), (Mirror::Entry{"ab", true}));
  succeed();
  EXPECT_EQ(realtime("abd"), std::vector<Sent>{input(0, "d")});
  EXPECT_EQ(entry(), (Mirror::Entry{"abd", false}));
}

// After a refused edit the phone is behind the page: a deletion there would
// take a character the phone never got, so the deleting actions first bring
// the phone to the page's text.
TEST_F(MirrorActions, DeletionsAfterARefusedEditBringThePhoneToThePage) {
  enum class Op { deleteSync, realtimeDelete };
  struct {
    const char* name;
    Op op;
    std::string pageText;  // the message's text
    std::vector<Sent> want;
    std::string after;
  } cases[] = {
      // Phone "abc", a refused "d", then 删除: the page reads "abc" again.
      {"删除 back to the phone's text", Op::deleteSync, "abc", {}, "abc"},
      {"删除 past the phone's text", Op::deleteSync, "ab", {input(1, "")}, "ab"},
      {"删除 after typing on", Op::deleteSync, "abcd", {input(0, "d")}, "abcd"},
      {"Backspace on an empty page", Op::realtimeDelete, "", {input(3, ""), deletion(1)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mirror fresh;
    succeed();
    ASSERT_TRUE(postRealtime(link, fresh, address, "abc"));
    failWith500();
    ASSERT_FALSE(postRealtime(link, fresh, address, c.op == Op::realtimeDelete ? "" : "abcd"));
    ASSERT_TRUE(fresh.entry(phoneKey(address)).behind);
    succeed();
    const auto sent = sentBy([&] {
      return c.op == Op::deleteSync ? postDeleteSync(link, fresh, address, 1, c.pageText)
                                    : postRealtimeDelete(link, fresh, address);
    });
    EXPECT_EQ(sent, c.want);
    EXPECT_EQ(fresh.entry(phoneKey(address)), (Mirror::Entry{c.after, false}));
    // In step again: a deletion is a deletion.
    EXPECT_EQ(sentBy([&] { return postDeleteSync(link, fresh, address, 1, ""); }), std::vector<Sent>{deletion(1)});
  }
}

TEST_F(MirrorActions, ClearStopsAtTheFirstFailure) {
  EXPECT_EQ(realtime("hello"), std::vector<Sent>{input(0, "hello")});
  failWith500();
  Status status;
  EXPECT_EQ(sentBy([&] { return postClear(link, mirror, address, "left"); }, &status),
            std::vector<Sent>{deletion(200)});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, "POST /delete failed: 500 Internal Server Error ");
  EXPECT_EQ(entry(), (Mirror::Entry{"hello", true}));  // the phone still holds it
  succeed();
  EXPECT_EQ(realtime("left!"), std::vector<Sent>{input(5, "left!")});
}

TEST_F(MirrorActions, ClearRefusedPartWayKeepsWhatThePhoneStillHolds) {
  const std::string typed = std::string(500, 'a') + std::string(500, 'b');
  EXPECT_EQ(realtime(typed), std::vector<Sent>{input(0, typed)});
  int calls = 0;
  server.respond([&calls](const httplib::Request&, httplib::Response& res) { res.status = ++calls == 3 ? 503 : 204; });
  EXPECT_EQ(sentBy([&] { return postClear(link, mirror, address, ""); }), deletionsOf(600));
  EXPECT_EQ(entry(), (Mirror::Entry{std::string(500, 'a') + std::string(100, 'b'), true}));
  succeed();
  EXPECT_EQ(realtime(""), std::vector<Sent>{input(600, "")});
}

TEST_F(MirrorActions, ClearFailingSecondReturnsThatErrorAndKeepsTheEntry) {
  int calls = 0;
  server.respond([&calls](const httplib::Request&, httplib::Response& res) {
    if (++calls == 2) {
      res.status = 503;
      res.set_content("busy\n", "text/plain");
    } else {
      res.status = 204;
    }
  });
  Status status;
  EXPECT_EQ(sentBy([&] { return postClear(link, mirror, address, ""); }, &status),
            (std::vector<Sent>{deletion(200), deletion(200)}));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, "POST /delete failed: 503 Service Unavailable busy");
  EXPECT_EQ(entry(), Mirror::Entry{});  // the first deletion did reach the phone
}

TEST_F(MirrorActions, RefusedDeletionsRestoreTheEntry) {
  EXPECT_EQ(realtime("abc"), std::vector<Sent>{input(0, "abc")});
  failWith500();
  EXPECT_FALSE(postDeleteSync(link, mirror, address, 1, "ab").has_value());
  EXPECT_EQ(entry(), (Mirror::Entry{"abc", true}));
  succeed();
  EXPECT_EQ(realtime("abcd"), std::vector<Sent>{input(0, "d")});
  failWith500();
  EXPECT_FALSE(postRealtimeDelete(link, mirror, address).has_value());
  EXPECT_EQ(sentOf(server.requests()).back(), deletion(1));  // in step: no edit first
  EXPECT_EQ(entry(), (Mirror::Entry{"abcd", true}));
}

// A phone that took the request and then went silent may have applied it:
// sending it again could type it twice, so the entry stays advanced.
TEST(MirrorAfterSending, TimeOutKeepsTheEntryAdvanced) {
  test::RawHttpServer silent([](const test::RawRequest&) { return std::nullopt; });
  LinkSettings settings = linkSettingsFromEnvironment();
  settings.timeout = std::chrono::milliseconds(300);
  DeviceLink link(std::move(settings));
  Mirror mirror;
  const Status status = postRealtime(link, mirror, silent.address(), "typed");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(mirror.entry(phoneKey(silent.address())), (Mirror::Entry{"typed", false}));
}

TEST(MirrorEmptyAddress, FailsBeforeSendingAndKeepsTheEntry) {
  // Nothing can be sent, so nothing is applied: each try sends the text again.
  DeviceLink link(linkSettingsFromEnvironment());
  Mirror mirror;
  for (int i = 0; i < 2; ++i) {
    const Status got = postRealtime(link, mirror, "", "typed");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "IP地址不能为空");
    EXPECT_EQ(mirror.entry(phoneKey("")), (Mirror::Entry{"", true}));
  }
  const Status deleted = postDeleteSync(link, mirror, "", 1, "typed");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().text, "IP地址不能为空");
}

}  // namespace
}  // namespace qwibit
