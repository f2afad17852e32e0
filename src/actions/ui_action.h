// One UI action message, as the page posts it.
#pragma once

#include <string>
#include <string_view>

namespace qwibit {

struct uiAction {
  std::string Action;  // compared exactly, never trimmed
  std::string IP;      // the phone's address, as typed
  std::string Text;    // used exactly as received
};

// The names that the keyboard routes by before dispatch: saves go to a queue
// of their own, and a waiting realtime text gives way to a newer one.
inline constexpr std::string_view kSaveIPAction = "saveIP";
inline constexpr std::string_view kRealtimeAction = "realtime";
// The page's realtime Enter, whose outcome the page hears back.
inline constexpr std::string_view kReturnAction = "return";
// 取回: the phone's text onto the page, in realtime mode.
inline constexpr std::string_view kReadAction = "read";
// Realtime mode begins for the address: the phone's text onto the page
// first, when nothing was sent to or read from that phone in this run.
inline constexpr std::string_view kStartRealtimeAction = "startRealtime";

}  // namespace qwibit
