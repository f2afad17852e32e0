// The last address store: "<userConfigDir>/devadedozavure/last_ip.txt".
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

// How errors about the file name it.
inline constexpr std::string_view kLastIPWhat = "地址文件";

// The full, lexically cleaned path of the last address file. Creates nothing.
Result<std::string> ipConfigPath();

// The address saved in `file` (ipConfigPath(), read once by the caller),
// trimmed; empty (no error) when no file exists. An error for the file is
// returned unchanged. A file that is not the user's, or whose folder is not
// the user's or can be written by others, is refused as
// common/private_file.h says: whoever can change it chooses the phone.
Result<std::string> savedIP(const Result<std::string>& file);

// Writes the trimmed address as the file's whole content (no line end),
// creating the folder (0700) and the file (0600) when missing. Whole under
// concurrent saves and crashes: a temporary file renamed over the old one.
// Nothing is written into a folder that others can write, or that is not the
// user's (common/private_file.h).
Status saveIP(const Result<std::string>& file, std::string_view address);

}  // namespace qwibit
