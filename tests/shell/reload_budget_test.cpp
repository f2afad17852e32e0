/*
 * Replays ends of the web process at made-up instants and checks, row by row, which of them the
 * budget lets reload.
 */
#include "shell/reload_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qwibit::shell {
namespace {

using std::chrono::seconds;

TEST(ReloadBudget, ThreeReloadsInAnyMinute) {
  // In the row ending 59, 60 the reloads at 0, 1 and 2 still fill the minute at 59; at 60 the
  // first is exactly a minute old and frees its place.
  struct {
    const char* note;
    std::vector<int> at;  // seconds from the first end of the web process
    std::vector<bool> allowed;
  } cases[] = {
      {"three quick ends reload", {0, 1, 2}, {true, true, true}},
      {"a fourth within the minute does not", {0, 1, 2, 3}, {true, true, true, false}},
      {"nor a fifth", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
      {"the minute counts from the oldest reload", {0, 1, 2, 59, 60}, {true, true, true, false, true}},
      {"ends a minute apart always reload", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
      {"refused ends are not counted", {0, 1, 2, 30, 61, 62}, {true, true, true, false, true, true}},
  };
  // Offsets are added to one instant, so no test waits.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    ReloadBudget budget;
    std::vector<bool> got;
    for (const int s : c.at) got.push_back(budget.allow(start + seconds(s)));
    EXPECT_EQ(got, c.allowed) << c.note;
  }
}

}  // namespace
}  // namespace qwibit::shell
