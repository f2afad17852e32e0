// What the handlers of one window share: the core's hooks, the window and its
// view, where the navigation lock, the close and the crash reload stand, and
// the page's script queue. Owned by the view's content manager, which
// outlives the view; freed with it (freePageGuard).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/gtk_page_scripts.h"
#include "shell/reload_budget.h"
#include "shell/shell.h"

namespace qwibit {

struct PageGuard {
  shell::MessageSink sink;
  shell::CloseHook closed;
  std::function<void()> closeRequested;
  shell::PageRenderer renderAgain;
  GtkWindow* window = nullptr;    // weak
  WebKitWebView* view = nullptr;  // weak
  bool pageLoadAllowed = false;   // the page's own load was let through
  bool closeAsked = false;
  bool closing = false;
  bool pageGone = false;   // the web process ended, and no page was loaded since
  bool reloading = false;  // a page asked of renderAgain is on its way, or none will come
  shell::ReloadBudget reloads{};
  PageScripts scripts;
  // How a page on its way finds the guard: null once the guard is gone.
  // Read and written on the main thread only.
  std::shared_ptr<PageGuard*> self = std::make_shared<PageGuard*>(this);
};

// The content manager's destroy notify for its guard. Main thread.
void freePageGuard(gpointer guard, GClosure*) noexcept;

}  // namespace qwibit
