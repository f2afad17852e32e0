// The few file operations of the key settings, with errors in the form
// "<op> <path>: <system description in lower case>".
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

Error fileError(std::string_view op, std::string_view path, int err);

// The whole file, which must be at most `limit` bytes.
Result<std::string> readWholeFile(const std::string& path, std::size_t limit);

// True when something exists at `path` (a dangling symbolic link counts).
bool pathExists(const std::string& path);

// Creates every missing folder of `dir` with `mode`; existing ones are left
// as they are.
Status makeDirs(const std::string& dir, unsigned mode);

}  // namespace qwibit
