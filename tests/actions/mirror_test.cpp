#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "actions/action_support.h"
#include "actions/mirror.h"

namespace qwibit {
namespace {

using test::MemoryPhone;
using test::Sent;
using Answer = MemoryPhone::Answer;
using Json = nlohmann::json;

Sent input(int del, const std::string& insert) { return {"/input", Json{{"delete", del}, {"insert", insert}}}; }
Sent deletion(int count) { return {"/delete", Json{{"count", count}}}; }
Sent enter() { return {"/key/return", Json{{"text", ""}}}; }

class MirrorActions : public ::testing::Test {
 protected:
  // Runs `op` and returns what reached the phone because of it.
  std::vector<Sent> sentBy(const std::function<Status()>& op, Status* status = nullptr) {
    const std::size_t before = link.sent().size();
    Status s = op();
    if (status) *status = s;
    const auto all = link.sent();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::vector<Sent> realtime(const std::string& text) {
    Status s;
    auto sent = sentBy([&] { return postRealtime(link, mirror, phone, text); }, &s);
    EXPECT_TRUE(s.has_value()) << s.error().text;
    return sent;
  }
  void refuse() { link.answer(Answer::refuse); }
  void succeed() { link.answer(Answer::apply); }

  Mirror::Entry entry() const { return mirror.entry(phone.key); }

  MemoryPhone link;
  const PhoneAddress phone = phoneAt("127.0.0.1");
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
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      Status status;
      const auto sent = sentBy(
          [&] {
            switch (step.op) {
              case Op::realtime: return postRealtime(link, fresh, phone, step.text);
              case Op::realtimeDelete: return postRealtimeDelete(link, fresh, phone);
              case Op::deleteSync: return postDeleteSync(link, fresh, phone, 1, step.text);
              case Op::clear: return postClear(link, fresh, phone, step.text);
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
  EXPECT_EQ(sentBy([&] { return postRealtime(link, mirror, phoneAt("http://127.0.0.1:5050/"), "hello!"); }),
            std::vector<Sent>{input(0, "!")});
  EXPECT_EQ(sentBy([&] { return postRealtime(link, mirror, phoneAt("127.0.0.1:05050"), "hello!?"); }),
            std::vector<Sent>{input(0, "?")});
  EXPECT_EQ(sentBy([&] { return postDeleteSync(link, mirror, phoneAt(" 127.0.0.1\n"), 1, "hello!"); }),
            std::vector<Sent>{deletion(1)});
  EXPECT_EQ(entry(), (Mirror::Entry{"hello!", false, {}}));
}

TEST_F(MirrorActions, DeleteCountsBelowOneSendOne) {
  struct {
    std::int64_t count;
    int want;
  } cases[] = {{0, 1}, {-1, 1}, {-200, 1}, {1, 1}, {3, 3}, {200, 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(sentBy([&] { return statusOf(postDelete(link, phone, c.count)); }), std::vector<Sent>{deletion(c.want)})
        << "count: " << c.count;
  }
}

// A phone that refused an edit (outside 2xx) or never got it did not apply
// it: the entry goes back, and the next edit carries the missed text again.
TEST_F(MirrorActions, EditsThePhoneRefusedAreSentAgain) {
  EXPECT_EQ(realtime("ab"), std::vector<Sent>{input(0, "ab")});
  refuse();
  Status status;
  EXPECT_EQ(sentBy([&] { return postRealtime(link, mirror, phone, "abc"); }, &status),
            std::vector<Sent>{input(0, "c")});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, MemoryPhone::refusal("/input"));
  EXPECT_EQ(entry(), (Mirror::Entry{"ab", true, "abc"}));
  succeed();
  EXPECT_EQ(realtime("abd"), std::vector<Sent>{input(0, "d")});
  EXPECT_EQ(entry(), (Mirror::Entry{"abd", false, {}}));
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
    ASSERT_TRUE(postRealtime(link, fresh, phone, "abc"));
    refuse();
    ASSERT_FALSE(postRealtime(link, fresh, phone, c.op == Op::realtimeDelete ? "" : "abcd"));
    ASSERT_TRUE(fresh.entry(phone.key).behind);
    succeed();
    const auto sent = sentBy([&] {
      return c.op == Op::deleteSync ? postDeleteSync(link, fresh, phone, 1, c.pageText)
                                    : postRealtimeDelete(link, fresh, phone);
    });
    EXPECT_EQ(sent, c.want);
    EXPECT_EQ(fresh.entry(phone.key), (Mirror::Entry{c.after, false, {}}));
    // In step again: a deletion is a deletion.
    EXPECT_EQ(sentBy([&] { return postDeleteSync(link, fresh, phone, 1, ""); }), std::vector<Sent>{deletion(1)});
  }
}

TEST_F(MirrorActions, ClearStopsAtTheFirstFailure) {
  EXPECT_EQ(realtime("hello"), std::vector<Sent>{input(0, "hello")});
  refuse();
  Status status;
  EXPECT_EQ(sentBy([&] { return postClear(link, mirror, phone, "left"); }, &status), std::vector<Sent>{deletion(200)});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, MemoryPhone::refusal("/delete"));
  EXPECT_EQ(entry(), (Mirror::Entry{"hello", true, "left"}));  // the phone still holds it
  succeed();
  EXPECT_EQ(realtime("left!"), std::vector<Sent>{input(5, "left!")});
}

TEST_F(MirrorActions, ClearRefusedPartWayKeepsWhatThePhoneStillHolds) {
  const std::string typed = std::string(500, 'a') + std::string(500, 'b');
  EXPECT_EQ(realtime(typed), std::vector<Sent>{input(0, typed)});
  link.script([](int n) { return n == 3 ? Answer::refuse : Answer::apply; });
  EXPECT_EQ(sentBy([&] { return postClear(link, mirror, phone, ""); }), deletionsOf(600));
  EXPECT_EQ(entry(), (Mirror::Entry{std::string(500, 'a') + std::string(100, 'b'), true, ""}));
  EXPECT_EQ(link.text(), entry().text);
  succeed();
  EXPECT_EQ(realtime(""), std::vector<Sent>{input(600, "")});
}

TEST_F(MirrorActions, ClearFailingSecondReturnsThatErrorAndKeepsTheEntry) {
  link.script([](int n) { return n == 2 ? Answer::refuse : Answer::apply; });
  Status status;
  EXPECT_EQ(sentBy([&] { return postClear(link, mirror, phone, ""); }, &status),
            (std::vector<Sent>{deletion(200), deletion(200)}));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, MemoryPhone::refusal("/delete"));
  EXPECT_EQ(entry(), Mirror::Entry{});  // the first deletion did reach the phone
}

TEST_F(MirrorActions, RefusedDeletionsRestoreTheEntry) {
  EXPECT_EQ(realtime("abc"), std::vector<Sent>{input(0, "abc")});
  refuse();
  EXPECT_FALSE(postDeleteSync(link, mirror, phone, 1, "ab").has_value());
  EXPECT_EQ(entry(), (Mirror::Entry{"abc", true, "ab"}));
  succeed();
  EXPECT_EQ(realtime("abcd"), std::vector<Sent>{input(0, "d")});
  refuse();
  EXPECT_FALSE(postRealtimeDelete(link, mirror, phone).has_value());
  EXPECT_EQ(link.sent().back(), deletion(1));  // in step: no edit first
  EXPECT_EQ(entry(), (Mirror::Entry{"abcd", true, ""}));
}

// A phone that took the request and then went silent may have applied it:
// sending it again could type it twice, so the entry stays advanced.
TEST_F(MirrorActions, AnEditThePhoneMayHaveAppliedKeepsTheEntryAdvanced) {
  link.answer(Answer::silent);
  const Status status = postRealtime(link, mirror, phone, "typed");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(entry(), (Mirror::Entry{"typed", false, {}}));
  EXPECT_EQ(link.text(), "typed");
}

// Realtime Enter: the phone's Enter sends the message and empties the
// phone's field, so the next message starts from an empty entry unless the
// phone certainly refused the key.
TEST_F(MirrorActions, ReturnEndsTheMessage) {
  struct {
    const char* name;
    Answer answer;  // to the key
    bool wantFailure;
    bool wantMaybeApplied;
    Mirror::Entry after;
    std::vector<Sent> next;  // sent for "world" after the key
  } cases[] = {
      {"taken: the next message starts empty", Answer::apply, false, false, {}, {input(0, "world")}},
      {"refused: the phone still holds the message",
       Answer::refuse,
       true,
       false,
       {"hello", false, {}},
       {input(5, "world")}},
      {"may have been taken: counted as sent", Answer::silent, true, true, {}, {input(0, "world")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mirror fresh;
    succeed();
    ASSERT_TRUE(postRealtime(link, fresh, phone, "hello"));
    link.answer(c.answer);
    PostResult pressed;
    EXPECT_EQ(sentBy([&] {
                pressed = postReturn(link, fresh, phone, "");
                return statusOf(pressed);
              }),
              std::vector<Sent>{enter()});
    EXPECT_EQ(!pressed, c.wantFailure);
    if (!pressed) {
      EXPECT_EQ(pressed.error().maybeApplied, c.wantMaybeApplied);
    }
    EXPECT_EQ(fresh.entry(phone.key), c.after);
    succeed();
    EXPECT_EQ(sentBy([&] { return postRealtime(link, fresh, phone, "world"); }), c.next);
  }
}

// A key after a refused edit would send the message without its last words:
// the missed edit goes first, and when it fails too the key is not pressed.
TEST_F(MirrorActions, ReturnAfterARefusedEditSendsTheEditFirst) {
  ASSERT_TRUE(postRealtime(link, mirror, phone, "hel"));
  refuse();
  ASSERT_FALSE(postRealtime(link, mirror, phone, "hello"));

  PostResult pressed;
  EXPECT_EQ(sentBy([&] { return statusOf(pressed = postReturn(link, mirror, phone, "")); }),
            std::vector<Sent>{input(0, "lo")});
  ASSERT_FALSE(pressed.has_value());
  EXPECT_FALSE(pressed.error().maybeApplied);
  EXPECT_EQ(entry(), (Mirror::Entry{"hel", true, "hello"}));

  succeed();
  EXPECT_EQ(sentBy([&] { return statusOf(postReturn(link, mirror, phone, "")); }),
            (std::vector<Sent>{input(0, "lo"), enter()}));
  EXPECT_EQ(entry(), Mirror::Entry{});
  EXPECT_EQ(link.text(), "hello\n");
}

TEST_F(MirrorActions, AnEmptyAddressFailsBeforeSendingAndKeepsTheEntry) {
  // Nothing can be sent, so nothing is applied: each try sends the text again.
  const PhoneAddress none = phoneAt(" ");
  for (int i = 0; i < 2; ++i) {
    const Status got = postRealtime(link, mirror, none, "typed");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "IP地址不能为空");
    EXPECT_EQ(mirror.entry(none.key), (Mirror::Entry{"", true, "typed"}));
  }
  const Status deleted = postDeleteSync(link, mirror, none, 1, "typed");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().text, "IP地址不能为空");
  EXPECT_TRUE(link.sent().empty());
}

}  // namespace
}  // namespace qwibit
