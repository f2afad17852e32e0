// The close's state machine: the window goes at once, the page is asked to
// post its waiting work until its count of input events holds, and the
// core's close hook runs once, when that is done or kCloseLimit has passed.
#pragma once

#include "shell/gtk_page_guard.h"

namespace qwibit {

// Begins the close of `guard`'s window: hides it, stops alerts, flushes the
// page and calls guard->closed once. Later calls do nothing. Main thread.
void startClose(PageGuard* guard);

// What the window's close button does: startClose, or, where the app handles
// the close itself (guard->closeRequested), hides the window, stops alerts
// and asks the app once. Main thread.
void requestClose(PageGuard* guard);

// The close button goes to requestClose. Main thread.
void closeOnDelete(GtkWindow* window, PageGuard* guard);

}  // namespace qwibit
