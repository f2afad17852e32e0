// Reading the phone's text: what the page then shows, what the mirror then
// holds, and that every later edit lands where the user made it.
#include "actions/read_text.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/action_support.h"

namespace qwibit {

// GoogleTest finds this through argument-dependent lookup when a comparison fails, so it stands
// directly in qwibit; inside the unnamed namespace below it would not be found, and a failure
// would print PhoneText without its two texts named.
void PrintTo(const PhoneText& t, std::ostream* os) {
  *os << "{phone \"" << t.phone << "\", page \"" << t.page << "\"}";
}

namespace {

using test::makeKeyboard;
using test::MemoryPhone;
using test::Reports;
using test::Sent;
using test::uiMessage;
using Answer = MemoryPhone::Answer;

// Each case gives the mirror's entry, the text just read from the phone and the text the page
// shows, and checks the text the page should show next.
TEST(PageAfterRead, KeepsThePhonesTextAndWhatThePageAddedToIt) {
  // An entry for a phone that missed an edit: it holds the first text while the page had already
  // got to the second. The entries written out with false and an empty text are in step with the
  // page.
  const auto behind = [](const char* phone, const char* page) { return Mirror::Entry{phone, true, page}; };
  struct {
    const char* note;
    Mirror::Entry entry;
    const char* phone;
    const char* page;
    const char* want;
  } cases[] = {
      {"nothing sent yet", {}, "早上好", "", "早上好"},
      {"deferred typing follows the phone's text", {}, "早上好", "abc", "早上好abc"},
      {"both empty", {}, "", "", ""},
      {"the phone as the mirror says: the page's text, missed edit and all", behind("hello", "hello world"), "hello",
       "hello world", "hello world"},
      {"a missed edit in the middle stays while the phone is unchanged", behind("hello", "Xhello"), "hello", "Xhello",
       "Xhello"},
      {"the phone changed: its text, then what the page added",
       {"hello", false, ""},
       "hello there",
       "hello!",
       "hello there!"},
      {"the phone changed and the page is in step", {"hello", false, ""}, "hello there", "hello", "hello there"},
      // Text the page deleted or changed mid-text, when the phone changed
      // too, is not guessed at: the phone's text is shown as it is.
      {"both changed in the middle", {"hello", false, ""}, "bye", "Xhello", "bye"},
      {"the page deleted what the phone has since changed", {"hello", false, ""}, "hello you", "hell", "hello you"},
  };
  // Two cases traced: with "hello" in the mirror, "hello there" on the phone and "hello!" on the
  // page, the page's text starts with the mirror's, so the "!" is its addition and the result is
  // "hello there!". "Xhello" does not start with "hello", so nothing counts as added and the
  // phone's "bye" is shown alone.
  for (const auto& c : cases) {
    EXPECT_EQ(pageAfterRead(c.entry, c.phone, c.page), c.want) << c.note;
  }
}

// A step of the page, or "=phone": the phone's own user sets its text.
struct Step {
  const char* action;
  // For an edit this is the page's whole text after it, not the keys just typed: "hello" followed
  // by "hello world" makes the phone receive only " world".
  const char* text;
};

using Settled = std::vector<std::pair<std::uint64_t, std::optional<PhoneText>>>;

// Each case plays its steps against a phone in memory, then compares four things: the requests in
// order, the reads as the page was told of them, the text left on the phone, and the messages
// shown to the user.
TEST(ReadForPage, ShowsThePhonesTextAndEditsLandExactly) {
  // The edit expected on the wire: characters to delete from the end, then text to insert.
  // Characters are counted, not bytes: turning "早上好" into "A早上好" shares no beginning, so it
  // deletes 3 and inserts all four.
  const auto input = [](int del, const char* insert) { return Sent{"/input", {{"delete", del}, {"insert", insert}}}; };
  const Sent read{"/text", nlohmann::json::object()};
  const auto got = [](const char* phone, const char* page) { return std::optional<PhoneText>({phone, page}); };
  struct {
    const char* note;
    const char* held;  // the phone's text at the start
    bool offersRead;
    // Reads count as well as edits, so 1 in a case that starts with a read refuses the read
    // itself.
    int refused;  // the request the phone refuses, from 1; 0 for none
    std::vector<Step> steps;
    std::vector<Sent> want;
    // One pair for each read or start of realtime, numbered from 1. The text is absent when the
    // read was skipped, not offered or refused, so the page gets an answer in those cases too.
    Settled settled;
    const char* phoneText;
    std::vector<std::string> reports;
  } cases[] = {
      {"realtime begins from the phone's text; Home and A land in front",
       "早上好",
       true,
       0,
       {{"startRealtime", ""}, {"realtime", "A早上好"}},
       {read, input(3, "A早上好")},
       {{1, got("早上好", "早上好")}},
       "A早上好",
       {}},
      {"取回 after the phone's text changed; Home and B land in front",
       "",
       true,
       0,
       {{"realtime", "hi"}, {"=phone", "hi there"}, {"read", "hi"}, {"realtime", "Bhi there"}},
       {input(0, "hi"), read, input(8, "Bhi there")},
       {{1, got("hi there", "hi there")}},
       "Bhi there",
       {}},
      {"取回 with deferred typing: the typing follows the phone's text, and the next edit sends it",
       "早上好",
       true,
       0,
       {{"read", "abc"}, {"realtime", "早上好abc"}},
       {read, input(0, "abc")},
       {{1, got("早上好", "早上好abc")}},
       "早上好abc",
       {}},
      {"取回 after a refused edit keeps the missed text",
       "",
       true,
       2,
       {{"realtime", "hello"}, {"realtime", "hello world"}, {"read", "hello world"}, {"realtime", "hello world"}},
       {input(0, "hello"), input(0, " world"), read, input(0, " world")},
       {{1, got("hello", "hello world")}},
       "hello world",
       {MemoryPhone::refusal("/input")}},
      {"the read waits for the edits before it",
       "",
       true,
       0,
       {{"realtime", "ab"}, {"read", "ab"}},
       {input(0, "ab"), read},
       {{1, got("ab", "ab")}},
       "ab",
       {}},
      {"a phone sent to already is not read when realtime begins",
       "",
       true,
       0,
       {{"realtime", "x"}, {"startRealtime", "x"}, {"realtime", "xy"}},
       {input(0, "x"), input(0, "y")},
       {{1, std::nullopt}},
       "xy",
       {}},
      {"a phone without the read: realtime begins as before, with no alert",
       "早上好",
       false,
       0,
       {{"startRealtime", ""}, {"realtime", "A"}},
       {read, input(0, "A")},
       {{1, std::nullopt}},
       "早上好A",
       {}},
      {"a phone without the read: 取回 says so",
       "早上好",
       false,
       0,
       {{"read", ""}},
       {read},
       {{1, std::nullopt}},
       "早上好",
       {std::string(kReadUnsupported)}},
      {"a read that fails: 取回 shows its error",
       "早上好",
       true,
       1,
       {{"read", ""}},
       {read},
       {{1, std::nullopt}},
       "早上好",
       {MemoryPhone::refusal("/text")}},
      {"a read that fails when realtime begins: silence, and the next realtime beginning tries again",
       "早上好",
       true,
       1,
       {{"startRealtime", ""}, {"startRealtime", ""}},
       {read, read},
       {{1, std::nullopt}, {2, got("早上好", "早上好")}},
       "早上好",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    MemoryPhone phone;
    phone.setText(c.held);
    phone.offerRead(c.offersRead);
    // Only the request with the chosen number is refused; with 0 none is, as the count starts at
    // 1.
    phone.script([&](int n) { return n == c.refused ? Answer::refuse : Answer::apply; });
    Reports reports;
    std::mutex mu;
    Settled settled;
    {
      // The callback refers to mu and settled, so both are declared outside this block and outlive
      // the keyboard. The checks come after the block, when the keyboard is gone, and read settled
      // without the lock.
      auto keyboard = makeKeyboard(reports, phone, [&](std::uint64_t n, const std::optional<PhoneText>& read) {
        std::lock_guard lock(mu);
        settled.emplace_back(n, read);
      });
      for (const Step& s : c.steps) {
        // The action is a plain char pointer, so the view is needed to compare the characters
        // rather than the addresses.
        if (std::string_view(s.action) == "=phone") {
          // The edits before this step must have reached the phone first. Otherwise a queued "hi"
          // could arrive after the text was set to "hi there" and change it.
          keyboard->waitIdle();
          phone.setText(s.text);
        } else {
          keyboard->submit(uiMessage(s.action, "127.0.0.1", s.text));
        }
      }
      // Lets the last queued steps finish while the keyboard still exists, since the expected
      // lists cover them too.
      keyboard->waitIdle();
    }
    // A refused request is listed here as well: in the case of the refused edit, " world" appears
    // twice, once refused and once sent again after the read.
    EXPECT_EQ(phone.sent(), c.want);
    EXPECT_EQ(settled, c.settled);
    EXPECT_EQ(phone.text(), c.phoneText);
    EXPECT_EQ(reports.texts(), c.reports);
  }
}

// A page made again after its web process ended, while a refused edit left
// the phone behind, shows what was typed; the next edit carries what the
// phone missed.
TEST(ReadForPage, APageMadeAgainKeepsTheMissedText) {
  MemoryPhone phone;
  // The first edit, "hello", is applied; the second is refused, so the phone lacks " world" while
  // the page shows it.
  phone.script([](int n) { return n == 2 ? Answer::refuse : Answer::apply; });
  Reports reports;
  auto keyboard = makeKeyboard(reports, phone);
  keyboard->submit(uiMessage("saveIP", "127.0.0.1"));
  keyboard->submit(uiMessage("realtime", "127.0.0.1", "hello"));
  keyboard->submit(uiMessage("realtime", "127.0.0.1", "hello world"));
  std::promise<Keyboard::PageState> state;
  keyboard->pageState([&](Keyboard::PageState s) { state.set_value(std::move(s)); });
  // Waits for the callback, which refers to the local promise, so the promise is still alive when
  // the callback sets it.
  const Keyboard::PageState shown = state.get_future().get();
  EXPECT_TRUE(shown.realtime);
  EXPECT_EQ(shown.text, "hello world");
  keyboard->submit(uiMessage("realtime", "127.0.0.1", "hello world!"));
  keyboard->waitIdle();
  EXPECT_EQ(phone.text(), "hello world!");
  // The phone holds "hello" and the page "hello world!", so nothing is deleted and the insert
  // carries the missed " world" together with the new "!".
  EXPECT_EQ(phone.sent().back(), (Sent{"/input", {{"delete", 0}, {"insert", " world!"}}}));
}

// The page numbers its reads; a page made again goes on from the count.
TEST(ReadForPage, ReadsAreCountedForAPageMadeAgain) {
  MemoryPhone phone;
  Reports reports;
  auto keyboard = makeKeyboard(reports, phone);
  // Three of these four count as reads: the start of realtime and both reads. The edit between
  // them does not, and the read after it leaves realtime mode on.
  for (const char* action : {"startRealtime", "read", "realtime", "read"}) {
    keyboard->submit(uiMessage(action, "127.0.0.1", ""));
  }
  std::promise<Keyboard::PageState> state;
  keyboard->pageState([&](Keyboard::PageState s) { state.set_value(std::move(s)); });
  const Keyboard::PageState shown = state.get_future().get();
  EXPECT_EQ(shown.reads, 3u);
  EXPECT_TRUE(shown.realtime);
}

}  // namespace
}  // namespace qwibit
