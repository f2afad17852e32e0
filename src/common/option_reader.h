// The one reading of a command line that every program shares: each argument
// told apart as an option, a word or a misuse, in the order given, and left
// to the program to act on.
//
// Built on getopt_long_only from the C library: it is in every libc we build
// against and covers these short command lines, where CLI11 would add a large
// header-only dependency that reports errors by throwing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qwibit {

struct OptionRule {
  std::string_view name;    // spelt --name, exactly (no abbreviations)
  bool takesValue = false;  // --name VALUE or --name=VALUE
  char shortName = 0;       // also spelt -x, with no value; 0 for none
};

struct Argument {
  enum class Kind {
    kOption,           // one of the rules, spelt as given there
    kWord,             // not an option ("-" alone is a word)
    kEndOfOptions,     // "--": every argument after it is a word
    kUnknown,          // starts with "-" and is not one of the rules
    kMissingValue,     // an option that takes a value, with none after it
    kUnexpectedValue,  // --name=VALUE for an option that takes no value
  };
  Kind kind = Kind::kWord;
  std::string text;        // the argument as given (--name=VALUE whole)
  std::size_t option = 0;  // kOption, kMissingValue, kUnexpectedValue: the index in the rules
  std::string value;       // kOption with a value: the value
};

// The arguments after the program name, read by `rules`, one Argument each
// (an option and its separate value make one). Uses getopt's process-wide
// state: call from one thread at a time.
std::vector<Argument> readArguments(std::span<const std::string_view> args, std::span<const OptionRule> rules);

// The one-line refusal of a misused argument, or of a word or "--" where the
// program takes none: "未知选项: X", "X 需要一个值" or "X 不带值".
std::string argumentProblem(const Argument& argument);

}  // namespace qwibit
