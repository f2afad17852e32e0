// What a save cut short leaves in the settings folder. A save writes a
// temporary file (".last_ip.txt.XXXXXX", ".known_phones.txt.XXXXXX") and
// renames it over the file; a process that ends between the two (a close
// that reaches its deadline, a kill) leaves that file behind for good.
#pragma once

#include <chrono>
#include <string>

namespace qwibit {

// Older than this, a temporary file belongs to no save still running.
inline constexpr std::chrono::seconds kStaleSaveAge{60};

// Removes from `dir` the regular files named ".last_ip.txt.*" or
// ".known_phones.txt.*" last modified more than kStaleSaveAge before `now`.
// Younger ones may belong to a save in progress (another running app or
// qwibit-send) and stay, and so does everything else. Best effort: a missing
// or unreadable folder, or a file that can't be removed, is left as it is.
// Returns how many files it removed.
int removeStaleSaves(const std::string& dir, std::chrono::system_clock::time_point now);

}  // namespace qwibit
