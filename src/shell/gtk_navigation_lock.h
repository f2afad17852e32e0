// The view shows the app's page and nothing else, and only that page's
// messages reach the core.
#pragma once

#include "shell/gtk_page_guard.h"

namespace qwibit {

// Registers the channel "qwibit" on `contentManager`, feeding guard->sink and
// dropping what arrives while the view shows any other document. Before the
// view is made from the manager, so that the page's script finds the channel
// from its first line on. The manager owns `guard` from now on. Main thread.
void openChannel(WebKitUserContentManager* contentManager, PageGuard* guard);

// Lets through `view`'s first load of the page and nothing after it (links,
// drops, location changes, form targets, reloads, frames, new windows). A
// crash reload lets one more load through (guard->pageLoadAllowed = false).
// Main thread.
void lockNavigation(WebKitWebView* view, PageGuard* guard);

}  // namespace qwibit
