// Many phones, many messages, random delays: meant for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "actions/action_support.h"
#include "support/fake_phone.h"

namespace qwibit {
namespace {

using test::FakePhone;
using test::makeKeyboard;
using test::Reports;
using test::uiMessage;

TEST(Concurrency, ThousandMessagesOverEightPhones) {
  constexpr int kPhones = 8, kMessages = 1000;
  constexpr std::size_t kBound = 4;
  std::vector<std::unique_ptr<FakePhone>> phones;
  for (int p = 0; p < kPhones; ++p) {
    // The delay depends only on the phone and its request number. Phone 0 is slow on requests 5,
    // 10 and so on, phone 1 on 1, 6 and so on, so the phones fall out of step with each other.
    phones.push_back(std::make_unique<FakePhone>(
        [p](int n) { return std::chrono::milliseconds((n * 7 + p * 13) % 5 == 0 ? 20 : 0); }));
  }
  Reports reports;
  auto keyboard = makeKeyboard(reports, kBound);
  // A fixed seed gives the same messages on each run; only the thread timing varies.
  std::mt19937 random(20261216);
  std::vector<std::string> page(kPhones);  // each phone's page text
  for (int i = 0; i < kMessages; ++i) {
    const int p = static_cast<int>(random() % kPhones);
    // The page's text is changed before the message is built, since a message carries the text as
    // it stands after the action.
    std::string& text = page[p];
    std::string action = "realtime";
    switch (random() % 10) {
      case 0:
        action = "clear";
        text.clear();
        break;
      case 1:
        action = "delete";
        // The text holds only the letters a to z, so one byte is one character. On an empty text
        // the delete is still submitted.
        if (!text.empty()) text.pop_back();
        break;
      default: text += static_cast<char>('a' + random() % 26);
    }
    keyboard->submit(uiMessage(action, phones[p]->address(), text));
  }
  keyboard->waitIdle();
  for (int p = 0; p < kPhones; ++p) {
    EXPECT_EQ(phones[p]->text(), page[p]) << "phone " << p;
    // A phone has at most one request open at a time, which is what keeps its edits in order.
    EXPECT_EQ(phones[p]->mostInFlight(), 1) << "phone " << p;
  }
  EXPECT_LE(keyboard->peakWorkers(), kBound + 2);  // with the intake and the saves
  EXPECT_TRUE(reports.texts().empty());
}

}  // namespace
}  // namespace qwibit
