#include "common/option_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qwibit {
namespace {

constexpr OptionRule kRules[] = {
    {.name = "help", .shortName = 'h'},
    {.name = "port", .takesValue = true},
    {.name = "pair"},
};

// Each argument as "<kind> <text>[=<rule>][ <value>]", for one-line comparison.
std::vector<std::string> read(const std::vector<std::string_view>& args) {
  std::vector<std::string> out;
  for (const Argument& a : readArguments(args, kRules)) {
    static constexpr const char* kKinds[] = {"option", "word", "end", "unknown", "missing", "unexpected"};
    std::string line = kKinds[static_cast<int>(a.kind)] + std::string(" ") + a.text;
    if (a.kind == Argument::Kind::kOption || a.kind == Argument::Kind::kMissingValue ||
        a.kind == Argument::Kind::kUnexpectedValue) {
      line += "=" + std::string(kRules[a.option].name);
    }
    if (!a.value.empty()) line += " " + a.value;
    out.push_back(line);
  }
  return out;
}

TEST(OptionReader, EachArgumentInOrder) {
  struct {
    std::vector<std::string_view> args;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"--help", "-h"}, {"option --help=help", "option -h=help"}},
      {{"--port", "80", "--port=81", "--port="},
       {"option --port=port 80", "option --port=81=port 81", "option --port==port"}},
      // A value is whatever follows, even when it looks like an option.
      {{"--port", "--pair"}, {"option --port=port --pair"}},
      // Words stay in place among the options; "-" alone and "" are words.
      {{"a", "--pair", "-", "", "b"}, {"word a", "option --pair=pair", "word -", "word ", "word b"}},
      // After "--" everything is a word.
      {{"--pair", "--", "--help", "x"}, {"option --pair=pair", "end --", "word --help", "word x"}},
      {{"--"}, {"end --"}},
      // Only the exact spellings: no abbreviations, no one-dash long names,
      // no clusters of letters. What an abbreviation took as its value is
      // read again on its own.
      {{"--pai", "--he", "-help", "--h", "-hx", "-psn_0_1234", "-:x"},
       {"unknown --pai", "unknown --he", "unknown -help", "unknown --h", "unknown -hx", "unknown -psn_0_1234",
        "unknown -:x"}},
      {{"--po", "80"}, {"unknown --po", "word 80"}},
      {{"--bogus=1", "--x"}, {"unknown --bogus=1", "unknown --x"}},
      // Misused options, each still one argument.
      {{"--pair=yes", "--help=", "--port"},
       {"unexpected --pair=yes=pair", "unexpected --help==help", "missing --port=port"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (auto a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(read(c.args), c.want);
    // A second read starts afresh.
    EXPECT_EQ(read(c.args), c.want);
  }
}

TEST(OptionReader, ProblemsInOneLine) {
  const auto problem = [](std::vector<std::string_view> args) {
    return argumentProblem(readArguments(args, kRules).front());
  };
  EXPECT_EQ(problem({"--bogus"}), "未知选项: --bogus");
  EXPECT_EQ(problem({"stray"}), "未知选项: stray");
  EXPECT_EQ(problem({"--"}), "未知选项: --");
  EXPECT_EQ(problem({"--port"}), "--port 需要一个值");
  EXPECT_EQ(problem({"--pair=yes"}), "--pair 不带值");
}

}  // namespace
}  // namespace qwibit
