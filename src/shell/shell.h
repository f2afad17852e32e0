// The platform shells. The build compiles one of them: gtk_shell.cpp with
// gtk_alert.cpp on Linux, darwin_shell.mm on Apple.
#pragma once

extern "C" {

// Makes the application, its one window and web view with the script-message
// channel "qwibit", loads `page` (NUL-terminated UTF-8, read once before the
// event loop starts; the caller keeps ownership) and runs the event loop.
// Main thread only. Returns only if the loop does: closing the window ends the
// process inside the loop.
void runGtkApp(const char* page);
void runDarwinApp(const char* page);

// Shows a modal alert on the main thread with one button "确定". Any thread;
// returns before the alert is shown and keeps no pointer to its arguments.
// `title` and `message` are NUL-terminated UTF-8 or null; a null title shows
// "提示", a null message nothing, and bytes that are not valid UTF-8 show as
// U+FFFD (alertTitle(), alertMessage()). Alerts appear one at a time, in call
// order, each after the previous one is dismissed.
void showGtkAlert(const char* title, const char* message) noexcept;
void showDarwinAlert(const char* title, const char* message) noexcept;

}
