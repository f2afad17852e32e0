// The phone's endpoints: what the desktop posts to and the receiver serves.
#pragma once

#include <string_view>

namespace qwibit::wire {

inline constexpr std::string_view kInsert = "/insert";      // "text": typed at the caret
inline constexpr std::string_view kReturn = "/key/return";  // "text", then the return key
inline constexpr std::string_view kInput = "/input";        // "delete" code points, then "insert"
inline constexpr std::string_view kDelete = "/delete";      // "count" code points before the caret
inline constexpr std::string_view kText = "/text";          // no fields: answers {"text": the field's text}

}  // namespace qwibit::wire
