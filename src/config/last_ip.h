// The last address store: "<userConfigDir>/devadedozavure/last_ip.txt".
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

// The full, lexically cleaned path of the last address file. Creates nothing.
Result<std::string> ipConfigPath();

// The saved address, trimmed; empty (no error) when no file exists. On an
// error the address is empty.
Result<std::string> savedIP();

// Writes the trimmed address as the file's whole content (no line end),
// creating the folder (0700) and the file (0600) when missing. Whole under
// concurrent saves and crashes: a temporary file renamed over the old one.
Status saveIP(std::string_view address);

}  // namespace qwibit
