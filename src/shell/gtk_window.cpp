// The window and its web view, put together from the concerns that guard
// them: the navigation lock, the close, the crash reload and the script
// queue.
#include <string>

#include "shell/gtk_close.h"
#include "shell/gtk_crash_reload.h"
#include "shell/gtk_navigation_lock.h"
#include "shell/gtk_page_guard.h"
#include "shell/gtk_shell.h"

namespace qwibit {
namespace {

// The web view for one static local page: two inputs, three buttons, no
// network, no media. Each setting lowers memory or start time, or spares work
// the page never needs, and none changes a pixel of the page (tests/shell
// compares it with the engine's defaults). Settings that measured no gain are
// left at their defaults.
GtkWidget* newPageView(WebKitUserContentManager* contentManager) {
  // No cookies, caches or storage on disk, which the page never uses; about
  // 3 MiB less RSS.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  // Memory caches sized for one local document instead of a browser's.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // Plain CSS and two form fields need no GPU compositing; without it the
  // processes hold about 70 MiB PSS less and the page shows in about half the time.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The view takes its own references to the context and the settings.
  return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(),
                                 "user-content-manager", contentManager, nullptr));
}

}  // namespace

void freePageGuard(gpointer guard, GClosure*) noexcept {
  auto* g = static_cast<PageGuard*>(guard);
  *g->self = nullptr;
  if (g->view) g_object_remove_weak_pointer(G_OBJECT(g->view), reinterpret_cast<gpointer*>(&g->view));
  if (g->window) g_object_remove_weak_pointer(G_OBJECT(g->window), reinterpret_cast<gpointer*>(&g->window));
  delete g;
}

void beginClose(ShellWindow& shell) {
  if (shell.guard) startClose(shell.guard);
}

void runScript(ShellWindow& shell, std::string script) {
  if (shell.guard) shell.guard->scripts.run(std::move(script));
}

ShellWindow makeShellWindow(const std::string& page, shell::MessageSink sink, shell::CloseHook closed,
                            std::function<void()> closeRequested, shell::PageRenderer renderAgain) {
  ShellWindow shell;
  shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(shell.window, "");
  gtk_window_set_default_size(shell.window, shell::kContentWidth, shell::kContentHeight);
  gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);

  shell.contentManager.reset(webkit_user_content_manager_new());
  if (!renderAgain) renderAgain = [page](const shell::PageReady& ready) { ready(page); };
  auto* guard = new PageGuard;
  guard->sink = std::move(sink);
  guard->closed = std::move(closed);
  guard->closeRequested = std::move(closeRequested);
  guard->renderAgain = std::move(renderAgain);
  guard->window = shell.window;
  shell.guard = guard;
  openChannel(shell.contentManager.get(), guard);

  GtkWidget* view = newPageView(shell.contentManager.get());
  shell.webView = WEBKIT_WEB_VIEW(view);
  guard->view = shell.webView;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&guard->view));
  g_object_add_weak_pointer(G_OBJECT(shell.window), reinterpret_cast<gpointer*>(&guard->window));
  guard->scripts.attach(shell.webView);
  lockNavigation(shell.webView, guard);
  reloadAfterCrashes(shell.webView, guard);
  closeOnDelete(shell.window, guard);
  gtk_container_add(GTK_CONTAINER(shell.window), view);
  webkit_web_view_load_html(shell.webView, page.c_str(), nullptr);

  gtk_widget_show_all(GTK_WIDGET(shell.window));
  gtk_window_present(shell.window);
  return shell;
}

}  // namespace qwibit
