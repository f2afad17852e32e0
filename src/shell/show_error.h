// Failed actions, and what else the core tells the user, become alerts.
#pragma once

#include <string>

#include "common/error.h"

namespace qwibit {

// Shows the error's text (up to a NUL, if it holds one) in an alert titled
// "Qwibit键盘". Any thread; returns without waiting for the user.
void showError(const Error& error);

// Shows a notice that is no failure (its lines joined by "\n") the same way.
void showNotice(const std::string& text);

}  // namespace qwibit
