/*
 * Checks cleanPath on text alone: "/home/u/./a/../b/" becomes "/home/u/b", ".." stops at the root,
 * and an empty path becomes ".".
 */
#include <gtest/gtest.h>

#include <string>

#include "config/user_config_dir.h"

namespace qwibit {
namespace {

TEST(CleanPath, IsLexical) {
  struct {
    std::string in, want;
  } cases[] = {
      {"/home/u//.config/devadedozavure", "/home/u/.config/devadedozavure"},
      {"/home/u/./a/../b/", "/home/u/b"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace qwibit
