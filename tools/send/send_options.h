// The command line of qwibit-send.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "keys/fingerprint.h"

namespace qwibit::send {

// The most text one call takes, standard input included.
inline constexpr std::size_t kMaxTextBytes = 1 << 20;

// How long --find browses without SECONDS, and at most.
inline constexpr std::chrono::milliseconds kDefaultFindTime{2000};
inline constexpr std::chrono::milliseconds kMaxFindTime{600'000};

struct SendOptions {
  std::optional<std::string> to;                  // --to ADDRESS; else the saved address
  bool pressReturn = false;                       // --return
  std::optional<std::int64_t> deleteCount;        // --delete N
  bool clear = false;                             // --clear
  bool read = false;                              // --read: print the phone's text instead
  std::optional<std::string> text;                // TEXT... joined by one space; else standard input
  std::optional<Fingerprint> trust;               // --trust FINGERPRINT: the https phone's key for this call
  bool trustNew = false;                          // --trust-new: record a key never seen before unasked
  std::optional<std::chrono::milliseconds> find;  // --find [SECONDS]: list the phones on the LAN instead
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Fails with a one-line
// message on an unknown option, a missing or bad value, or options that do
// not go together (--delete, --clear, --read and a text exclude each other;
// --find goes with nothing but its SECONDS, a positive decimal number up to
// 600).
Result<SendOptions> parseSendOptions(const std::vector<std::string_view>& args);

// The text as read from standard input: one trailing line feed dropped,
// everything else kept.
std::string stdinText(std::string input);

// Nothing when `text` may be sent; otherwise why not: not valid UTF-8 (with
// the byte offset of the first bad byte) or over kMaxTextBytes.
Status checkText(std::string_view text);

// The text that --help prints.
std::string usage();

}  // namespace qwibit::send
