#include "shell/gtk_crash_reload.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "shell/gtk_close.h"
#include "shell/gtk_shell.h"

namespace qwibit {
namespace {

// A page made afresh, on its way from a worker to the main loop.
struct RenderedPage {
  std::shared_ptr<PageGuard*> guard;
  std::string page;
};

// Let in past the navigation lock once more, as the first page was.
gboolean loadRenderedPage(gpointer data) noexcept {
  const std::unique_ptr<RenderedPage> rendered(static_cast<RenderedPage*>(data));
  PageGuard* guard = *rendered->guard;
  if (!guard || !guard->view || guard->closing || guard->closeAsked) return G_SOURCE_REMOVE;
  guard->reloading = false;
  guard->pageGone = false;
  guard->pageLoadAllowed = false;
  webkit_web_view_load_html(guard->view, rendered->page.c_str(), nullptr);
  return G_SOURCE_REMOVE;
}

// The view shows nothing and takes no input until a page is loaded again.
// The core renders it afresh, once the work the old page asked for is done,
// so that it shows the address saved now and, in realtime mode, what the
// phone holds. A page that keeps ending its process is given up, and the app
// closes.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer guardData) noexcept {
  auto* guard = static_cast<PageGuard*>(guardData);
  guard->pageGone = true;
  guard->scripts.pageGone();
  if (guard->closing || guard->closeAsked || guard->reloading) return;
  guard->reloading = true;
  try {
    if (!guard->reloads.allow(std::chrono::steady_clock::now())) {
      showAlertThen(shell::kErrorTitle, shell::kCrashLoopMessage, [self = guard->self] {
        if (*self) requestClose(*self);
      });
      return;
    }
    guard->renderAgain([self = guard->self](std::string page) {
      g_idle_add(loadRenderedPage, new RenderedPage{self, std::move(page)});
    });
  } catch (const std::exception&) {
    // No memory for the request: the window stays blank until it closes.
  }
}

}  // namespace

void reloadAfterCrashes(WebKitWebView* view, PageGuard* guard) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), guard);
}

}  // namespace qwibit
