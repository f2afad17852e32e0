// Failed actions become alerts.
#pragma once

#include "common/error.h"

namespace qwibit {

// Shows the error's text (up to a NUL, if it holds one) in an alert titled
// "Qwibit键盘". Any thread; returns without waiting for the user.
void showError(const Error& error);

}  // namespace qwibit
