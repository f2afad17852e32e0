// Delivery through the keyboard's queues against a phone that applies every
// edit: whatever the network does, the phone ends with the page's text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "actions/action_support.h"
#include "config/last_ip.h"
#include "support/fake_phone.h"

namespace qwibit {
namespace {

using std::chrono::milliseconds;
using test::FakePhone;
using test::makeKeyboard;
using test::Reports;
using test::uiMessage;

// For realtime, delete and clear, `text` is the page's whole text after the action; for insert it
// is only the piece to add.
struct Step {
  std::string action, text;
};

TEST(Delivery, KeepsPageOrderWhateverTheLatency) {
  struct {
    const char* note;
    std::vector<Step> steps;
    std::string want;  // the phone's text at the end
  } cases[] = {
      {"a later edit never overtakes an earlier one", {{"realtime", "hello"}, {"realtime", "help"}}, "help"},
      {"realtime, delete and clear",
       {{"realtime", "a"},
        {"realtime", "ab"},
        {"realtime", "abc"},
        {"delete", "ab"},
        {"realtime", "abx"},
        {"clear", ""},
        {"realtime", "z"},
        {"realtime", "zz"}},
       "zz"},
      {"deferred sends and returns",
       {{"insert", "x"}, {"insert", "yz"}, {"return", ""}, {"insert", "你好"}},
       "xyz\n你好"},
      {"deletions of typed text",
       {{"realtime", "你好吗"}, {"delete", "你好"}, {"delete", "你"}, {"realtime", "你们"}, {"realtimeDelete", ""}},
       "你"},
  };
  for (const auto& c : cases) {
    // Every third request is held, as a dozing phone radio does.
    FakePhone phone([](int n) { return milliseconds(n % 3 == 1 ? 450 : 0); });
    Reports reports;
    auto keyboard = makeKeyboard(reports);
    for (const Step& s : c.steps) keyboard->submit(uiMessage(s.action, phone.address(), s.text));
    // Submitting only queues the work, so the phone's text is final only after this wait.
    keyboard->waitIdle();
    EXPECT_EQ(phone.text(), c.want) << c.note;
    EXPECT_EQ(phone.mostInFlight(), 1) << c.note;
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(reports.texts().empty()) << c.note << ": " << reports.texts().front();
  }
}

TEST(Delivery, SpellingsOfOnePhoneShareItsQueue) {
  // Only the first request is slow. If the other spellings had queues of their own, "b" and "c"
  // would reach the phone before "a".
  FakePhone phone([](int n) { return milliseconds(n == 1 ? 300 : 0); });
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  keyboard->submit(uiMessage("insert", phone.address(), "a"));
  keyboard->submit(uiMessage("insert", "http://" + phone.address() + "/", "b"));
  keyboard->submit(uiMessage("insert", " " + phone.address(), "c"));
  keyboard->waitIdle();
  EXPECT_EQ(phone.text(), "abc");
  EXPECT_EQ(phone.mostInFlight(), 1);
}

// Typing lasts about 2 seconds and a request takes 600 ms, so about five requests are enough when
// each takes the newest text waiting. Sending every edit would take 20. The limit of 8 leaves room
// for a slow machine.
TEST(Delivery, WaitingRealtimeEditsCollapseIntoTheNewest) {
  FakePhone phone([](int) { return milliseconds(600); });
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  std::string typed;
  for (int i = 0; i < 20; ++i) {
    typed += static_cast<char>('a' + i);
    keyboard->submit(uiMessage("realtime", phone.address(), typed));
    std::this_thread::sleep_for(milliseconds(100));
  }
  keyboard->waitIdle();
  EXPECT_EQ(phone.text(), typed);
  EXPECT_LE(phone.requests(), 8);
}

// Only realtime edits next to each other in the queue may merge. A delete or clear between them
// must be sent itself, and it separates the edits before it from those after it.
TEST(Delivery, OtherActionsAreNeverMergedOrDropped) {
  FakePhone phone([](int n) { return milliseconds(n == 1 ? 400 : 0); });
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  // Held behind the first request, these wait together in the queue.
  const std::vector<Step> steps = {{"realtime", "a"},   {"realtime", "ab"},   {"realtime", "abc"}, {"delete", "ab"},
                                   {"realtime", "abd"}, {"realtime", "abde"}, {"clear", ""},       {"realtime", "q"}};
  for (const Step& s : steps) keyboard->submit(uiMessage(s.action, phone.address(), s.text));
  keyboard->waitIdle();
  EXPECT_EQ(phone.text(), "q");
  // a | ab,abc -> abc | delete | abd,abde -> abde | clear (2) | q
  EXPECT_EQ(phone.requests(), 7);
}

TEST(Delivery, SavesTakeEffectInPageOrder) {
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  for (int i = 0; i < 50; ++i) keyboard->submit(uiMessage("saveIP", "10.0.0." + std::to_string(i)));
  keyboard->waitIdle();
  // A failed read becomes "error", which can't equal the address, so it fails the check too.
  EXPECT_EQ(savedIP(ipConfigPath()).value_or("error"), "10.0.0.49");
}

TEST(Delivery, WorkersAreBoundedAndEndWhenIdle) {
  Reports reports;
  auto keyboard = makeKeyboard(reports, /*maxWorkers=*/2);
  EXPECT_EQ(keyboard->workers(), 0u);
  std::vector<std::unique_ptr<FakePhone>> phones;
  // The 30 ms answers make the work of the five phones overlap, so they compete for the two
  // workers.
  for (int p = 0; p < 5; ++p) phones.push_back(std::make_unique<FakePhone>([](int) { return milliseconds(30); }));
  std::string typed;
  for (int i = 0; i < 10; ++i) {
    typed += "x";
    // Inserts are not merged as realtime edits are, so each phone must end with ten letters, and a
    // lost or repeated one changes the length.
    for (auto& phone : phones) keyboard->submit(uiMessage("insert", phone->address(), "x"));
  }
  keyboard->waitIdle();
  for (auto& phone : phones) EXPECT_EQ(phone->text(), typed);
  EXPECT_LE(keyboard->peakWorkers(), 4u);  // two phones, the intake and the saves
  // waitIdle covers the workers as well as their jobs: none is left when it returns.
  EXPECT_EQ(keyboard->workers(), 0u);
}

// A phone that is down answers 503 and applies nothing: once it is back, the
// next edit brings it to the page's text.
TEST(Delivery, APhoneThatWasDownCatchesUp) {
  // `up` is delivered, `down` is refused, and `back` is a single edit that must also make good
  // what was refused. In the first case the phone is still at "abc" when the page reaches
  // "abcdeg", so the last edit has to bring "de" along with "g". In the clear case it has to
  // remove the old "abc" before "z".
  struct {
    const char* note;
    std::vector<Step> up, down, back;
    std::string want;
  } cases[] = {
      {"typing across the outage",
       {{"realtime", "a"}, {"realtime", "ab"}, {"realtime", "abc"}},
       {{"realtime", "abcd"}, {"realtime", "abcde"}},
       {{"realtime", "abcdeg"}},
       "abcdeg"},
      {"a realtimeDelete while down", {{"realtime", "abc"}}, {{"realtimeDelete", ""}}, {{"realtime", "ab"}}, "ab"},
      {"a delete while down", {{"realtime", "abc"}}, {{"delete", "ab"}}, {{"realtime", "abx"}}, "abx"},
      {"a clear while down", {{"realtime", "abc"}}, {{"clear", ""}}, {{"realtime", "z"}}, "z"},
  };
  for (const auto& c : cases) {
    FakePhone phone;
    Reports reports;
    auto keyboard = makeKeyboard(reports);
    const auto send = [&](const std::vector<Step>& steps) {
      for (const Step& s : steps) keyboard->submit(uiMessage(s.action, phone.address(), s.text));
      // Waits before the caller switches the phone up or down; otherwise edits still in the queue
      // could meet the wrong state.
      keyboard->waitIdle();
    };
    send(c.up);
    phone.setDown(true);
    send(c.down);
    // The reports are checked while the phone is down, as `back` is judged only by the text it
    // leaves.
    EXPECT_FALSE(reports.texts().empty()) << c.note << ": each failure is reported";
    phone.setDown(false);
    send(c.back);
    EXPECT_EQ(phone.text(), c.want) << c.note;
  }
}

}  // namespace
}  // namespace qwibit
