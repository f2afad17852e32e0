// When the page's web process ends (a crash, the kernel's OOM killer), the
// core renders the page afresh and it is loaded in the old one's place,
// within ReloadBudget; past it, an alert and then the close.
#pragma once

#include "shell/gtk_page_guard.h"

namespace qwibit {

// Reloads `guard`'s view after each end of its web process. Main thread.
void reloadAfterCrashes(WebKitWebView* view, PageGuard* guard);

}  // namespace qwibit
