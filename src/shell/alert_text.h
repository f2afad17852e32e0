// The texts that an alert shows for the title and message it is given.
#pragma once

#include <string>

namespace qwibit {

// `title` up to its NUL, or "提示" when it is null or not valid UTF-8.
std::string alertTitle(const char* title);

// `message` up to its NUL, or "" when it is null or not valid UTF-8.
std::string alertMessage(const char* message);

}  // namespace qwibit
