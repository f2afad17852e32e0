// The bridge between a shell and the core: page messages in, alerts out.
#pragma once

#include "common/error.h"
#include "shell/message_entry.h"

namespace qwibit {

class Keyboard;

// Shows an alert: title and message are NUL-terminated UTF-8 or null. Must be
// callable from any thread and return before the alert is shown; it keeps no
// pointer to its arguments.
using AlertHandler = void (*)(const char* title, const char* message);

// Replaces the platform alert (the shells install theirs; tests a recorder).
// Call before any message is handled.
void setAlertHandler(AlertHandler handler);

// Hands the error's whole text to the alert handler under the title
// "Qwibit键盘". Any thread; returns without waiting for the user.
void showError(const Error& error);

// The keyboard that handleDarwinMessage() (shell/message_entry.h) feeds; it must outlive every call.
// Main thread, before the window opens.
void connectBridge(Keyboard* keyboard);

}  // namespace qwibit
