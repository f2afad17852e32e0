/*
 * Checks how an environment variable becomes a setting: white space at its ends is cut, and the
 * default steps in when it is unset or nothing is left.
 */
#include "device/link_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/key_support.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

TEST(EnvOrDefault, TrimsAndFallsBack) {
  struct {
    std::optional<std::string> value;
    const char* expected;
  } cases[] = {
      {std::nullopt, "desktop-v1"},       {"", "desktop-v1"}, {"   ", "desktop-v1"}, {"  lab-2  ", "lab-2"},
      {"\t\u3000lab 2\u00a0\n", "lab 2"},  // Unicode white space at the ends, not inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // nullopt stands for an unset variable, a case apart from the empty one.
    ScopedEnv env("QWIBIT_TEST_KEY_ID", c.value);
    EXPECT_EQ(envOrDefault("QWIBIT_TEST_KEY_ID", "desktop-v1"), c.expected);
  }
}

TEST(KeyIdSetting, TrimsTheVariableAndFallsBackToTheDefault) {
  struct {
    std::optional<std::string> value;
    const char* expected;
  } cases[] = {{std::nullopt, "desktop-v1"}, {"   ", "desktop-v1"}, {"  lab-2  ", "lab-2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv env(kKeyIdVariable, c.value);
    EXPECT_EQ(keyIdSetting(), c.expected);
    // The settings as a whole must agree with the single lookup, so both are read under the same
    // variable.
    EXPECT_EQ(linkSettingsFromEnvironment().keyId, c.expected);
  }
}

}  // namespace
}  // namespace qwibit
