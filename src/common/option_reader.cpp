#include "common/option_reader.h"

#include <getopt.h>

#include <utility>

namespace qwibit {
namespace {

// getopt's code for rule i; above every character it returns for itself.
constexpr int kFirstId = 256;

// The option part of an argument: "--name" of "--name=VALUE".
std::string_view spelling(std::string_view text) { return text.substr(0, text.find('=')); }

bool spelledAsRule(std::string_view text, const OptionRule& rule) {
  const std::string_view given = spelling(text);
  if (given.starts_with("--")) return given.substr(2) == rule.name;
  return rule.shortName != 0 && given.size() == 2 && given[0] == '-' && given[1] == rule.shortName;
}

Argument argument(Argument::Kind kind, std::string text, std::size_t option = 0, std::string value = {}) {
  Argument a;
  a.kind = kind;
  a.text = std::move(text);
  a.option = option;
  a.value = std::move(value);
  return a;
}

}  // namespace

std::vector<Argument> readArguments(std::span<const std::string_view> args, std::span<const OptionRule> rules) {
  // getopt wants NUL-terminated, writable arguments behind a program name.
  std::vector<std::string> storage{"program"};
  for (const std::string_view a : args) storage.emplace_back(a);
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  // The short spellings are long options of one letter: getopt_long_only then
  // reads every argument that starts with "-" whole, never as a cluster of
  // letters, so that each return stands for exactly one argument. The names
  // are copied to end in NUL; reserved so that none moves.
  std::vector<std::string> names;
  names.reserve(2 * rules.size());
  std::vector<option> longOptions;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const int id = kFirstId + static_cast<int>(i);
    names.emplace_back(rules[i].name);
    longOptions.push_back({names.back().c_str(), rules[i].takesValue ? required_argument : no_argument, nullptr, id});
    if (rules[i].shortName != 0) {
      names.emplace_back(1, rules[i].shortName);
      longOptions.push_back({names.back().c_str(), no_argument, nullptr, id});
    }
  }
  longOptions.push_back({});

  std::vector<Argument> out;
  optind = 0;  // start afresh: earlier reads leave getopt's state behind
  opterr = 0;
  for (;;) {
    // "-": words come back in place (code 1) and nothing is reordered. No
    // letters: no argument is read as a cluster of short options.
    const int at = optind == 0 ? 1 : optind;
    const int got = getopt_long_only(argc, argv.data(), "-", longOptions.data(), nullptr);
    if (got == -1) {
      if (at < argc && storage[static_cast<std::size_t>(at)] == "--") {
        out.push_back(argument(Argument::Kind::kEndOfOptions, "--"));
        for (int i = at + 1; i < argc; ++i)
          out.push_back(argument(Argument::Kind::kWord, storage[static_cast<std::size_t>(i)]));
      }
      break;
    }
    const std::string& text = storage[static_cast<std::size_t>(at)];
    if (got == 1) {
      out.push_back(argument(Argument::Kind::kWord, text));
      continue;
    }
    const int id = got == '?' ? optopt : got;
    const bool known = id >= kFirstId && id < kFirstId + static_cast<int>(rules.size());
    const std::size_t index = known ? static_cast<std::size_t>(id - kFirstId) : 0;
    if (!known || !spelledAsRule(text, rules[index])) {
      // An abbreviation or a one-dash long name: refused whole, and what it
      // may have taken as its value is read again on its own.
      optind = at + 1;
      out.push_back(argument(Argument::Kind::kUnknown, text));
      continue;
    }
    if (got == '?') {
      // A known option refused: a value where it takes none, or none where
      // it takes one.
      const auto kind = rules[index].takesValue ? Argument::Kind::kMissingValue : Argument::Kind::kUnexpectedValue;
      out.push_back(argument(kind, text, index));
    } else {
      out.push_back(argument(Argument::Kind::kOption, text, index, optarg ? optarg : ""));
    }
  }
  return out;
}

std::string argumentProblem(const Argument& argument) {
  switch (argument.kind) {
    case Argument::Kind::kMissingValue: return argument.text + " 需要一个值";
    case Argument::Kind::kUnexpectedValue: return std::string(spelling(argument.text)) + " 不带值";
    default: return "未知选项: " + argument.text;
  }
}

}  // namespace qwibit
