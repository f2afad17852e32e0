// Where this user's settings live.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

// The per-user configuration directory: on macOS $HOME + "/Library/Application
// Support"; elsewhere $XDG_CONFIG_HOME, else $HOME + "/.config". Fails with
// "$HOME is not defined" when the variables it needs are unset or empty.
Result<std::string> userConfigDir();

// The application's own folder in it, "<userConfigDir>/devadedozavure",
// lexically cleaned. Creates nothing.
Result<std::string> appConfigDir();

// Lexical clean-up of a slash-separated path: repeated separators become one,
// "." elements drop out, ".." removes the element before it, no trailing "/".
std::string cleanPath(std::string_view path);

}  // namespace qwibit
