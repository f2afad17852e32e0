// What a page made afresh after its web process ended is told: the address
// saved last and, in realtime mode, what the phone holds once the work the
// old page asked for is done.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "actions/action_support.h"
#include "support/fake_phone.h"

namespace qwibit {
namespace {

using std::chrono::milliseconds;
using test::FakePhone;
using test::makeKeyboard;
using test::Reports;
using test::uiMessage;

struct Step {
  std::string action, ip, text;
};

// The state, with the phones' addresses written as "A" and "B".
struct Want {
  std::string address;
  bool realtime;
  std::string text;
  std::uint64_t returns;
};

TEST(PageState, IsWhatTheMessagesBeforeLeft) {
  // Every request is held a while, so that the request for the state comes
  // while the phone's actions still wait in its queue.
  FakePhone a([](int) { return milliseconds(60); });
  FakePhone b;
  const auto at = [&](const std::string& name) { return name == "A" ? a.address() : b.address(); };
  struct {
    const char* note;
    std::vector<Step> steps;
    Want want;
  } cases[] = {
      {"nothing posted", {}, {"", false, "", 0}},
      {"deferred sends", {{"saveIP", "A", ""}, {"insert", "A", "hello"}}, {"A", false, "", 0}},
      {"realtime edits still queued",
       {{"saveIP", "A", ""}, {"realtime", "A", "he"}, {"realtime", "A", "hel"}, {"realtime", "A", "hello"}},
       {"A", true, "hello", 0}},
      {"a realtime delete",
       {{"saveIP", "A", ""}, {"realtime", "A", "ab"}, {"realtimeDelete", "A", ""}},
       {"A", true, "", 0}},
      {"realtime Enter empties the phone's field",
       {{"saveIP", "A", ""}, {"realtime", "A", "hi"}, {"return", "A", ""}, {"realtime", "A", "x"}},
       {"A", true, "x", 1}},
      {"back to deferred", {{"saveIP", "A", ""}, {"realtime", "A", "ab"}, {"insert", "A", "ab"}}, {"A", false, "", 0}},
      {"delete and clear keep the mode",
       {{"saveIP", "A", ""}, {"realtime", "A", "abc"}, {"delete", "A", "ab"}, {"clear", "A", ""}},
       {"A", true, "", 0}},
      {"another phone's address saved since",
       {{"saveIP", "A", ""},
        {"realtime", "A", "ab"},
        {"saveIP", "B", ""},
        {"realtime", "B", "cd"},
        {"saveIP", "A", ""}},
       {"A", true, "ab", 0}},
  };
  for (const auto& c : cases) {
    Reports reports;
    auto keyboard = makeKeyboard(reports);
    keyboard->submit(uiMessage("saveIP", ""));
    keyboard->waitIdle();
    for (const Step& s : c.steps) keyboard->submit(uiMessage(s.action, at(s.ip), s.text));
    std::promise<Keyboard::PageState> asked;
    keyboard->pageState([&](Keyboard::PageState state) { asked.set_value(std::move(state)); });
    auto answer = asked.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.note;
    const Keyboard::PageState got = answer.get();
    EXPECT_EQ(got.address, c.want.address.empty() ? "" : at(c.want.address)) << c.note;
    EXPECT_EQ(got.realtime, c.want.realtime) << c.note;
    EXPECT_EQ(got.text, c.want.text) << c.note;
    EXPECT_EQ(got.returns, c.want.returns) << c.note;
    keyboard->waitIdle();
    EXPECT_TRUE(reports.texts().empty()) << c.note << ": " << reports.texts().front();
  }
}

// A phone that refused the last edit holds less than the page showed: the
// page comes back with what was typed, and the next edit brings the phone
// all of it.
TEST(PageState, KeepsWhatTheRefusingPhoneMissed) {
  FakePhone phone;
  Reports reports;
  auto keyboard = makeKeyboard(reports);
  keyboard->submit(uiMessage("saveIP", phone.address()));
  keyboard->submit(uiMessage("realtime", phone.address(), "abc"));
  keyboard->waitIdle();
  phone.setDown(true);
  keyboard->submit(uiMessage("realtime", phone.address(), "abcdef"));
  std::promise<Keyboard::PageState> asked;
  keyboard->pageState([&](Keyboard::PageState state) { asked.set_value(std::move(state)); });
  auto answer = asked.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Keyboard::PageState got = answer.get();
  EXPECT_TRUE(got.realtime);
  EXPECT_EQ(got.text, "abcdef");
  EXPECT_EQ(phone.text(), "abc");
  phone.setDown(false);
  keyboard->submit(uiMessage("realtime", phone.address(), "abcdefg"));
  keyboard->waitIdle();
  EXPECT_EQ(phone.text(), "abcdefg");
}

}  // namespace
}  // namespace qwibit
