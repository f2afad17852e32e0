#include "shell/gtk_shell.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/reload_budget.h"

namespace qwibit {

// What the page's guards share: the sink, and whether the page's own load was
// let through. Owned by the content manager, which outlives the web view.
struct PageGuard {
  shell::MessageSink sink;
  shell::CloseHook closed;
  std::function<void()> closeRequested;
  shell::PageRenderer renderAgain;
  GtkWindow* window = nullptr;    // weak
  WebKitWebView* view = nullptr;  // weak
  bool pageLoadAllowed = false;
  bool closeAsked = false;
  bool closing = false;
  bool pageGone = false;   // the web process ended, and no page was loaded since
  bool reloading = false;  // a page asked of renderAgain is on its way, or none will come
  shell::ReloadBudget reloads{};
  // How a page on its way finds the guard: null once the guard is gone.
  // Read and written on the main thread only.
  std::shared_ptr<PageGuard*> self = std::make_shared<PageGuard*>(this);
};

namespace {

using shell::kPageUri;

// One close in progress: the page's flushes and the time limit race to end
// it. Each holds a reference; whichever comes first calls the hook.
struct Closing {
  shell::CloseHook closed;
  std::chrono::steady_clock::time_point deadline;
  GObjectPtr<WebKitWebView> view;
  double lastCount = -1;  // the page's answer to the previous flush
  int refs = 2;
  bool done = false;
};

// The view that runPageScript reaches: the latest window's. Main thread.
WebKitWebView* scriptView = nullptr;  // weak
// Until its page has loaded, scripts wait: run earlier, they would reach the
// empty document that the load replaces.
bool scriptPageLoaded = false;
std::vector<std::string> waitingScripts;

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(scriptView, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean runScriptNow(gpointer data) noexcept {
  std::unique_ptr<std::string> script(static_cast<std::string*>(data));
  if (!scriptView) return G_SOURCE_REMOVE;
  if (scriptPageLoaded) {
    evaluate(*script);
    return G_SOURCE_REMOVE;
  }
  try {
    waitingScripts.push_back(std::move(*script));
  } catch (const std::bad_alloc&) {
    // Dropped, as a script for no page is.
  }
  return G_SOURCE_REMOVE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_FINISHED || view != scriptView || scriptPageLoaded) return;
  scriptPageLoaded = true;
  for (const std::string& script : waitingScripts) evaluate(script);
  waitingScripts.clear();
}

void finishClose(Closing* c) {
  if (!c->done) {
    c->done = true;
    c->closed(c->deadline);
  }
  if (--c->refs == 0) delete c;
}

void onFlushed(GObject* view, GAsyncResult* result, gpointer data) noexcept;

void flushPage(Closing* c) {
  webkit_web_view_evaluate_javascript(c->view.get(), shell::kFlushScript, -1, nullptr, nullptr, nullptr, onFlushed, c);
}

gboolean onSettled(gpointer data) noexcept {
  flushPage(static_cast<Closing*>(data));
  return G_SOURCE_REMOVE;
}

// Messages the flush posted arrive before its result: both come over the
// web process's one connection, in order. Key events typed just before the
// close may still be on their way to the page (WebKit hands them over one at
// a time), so the page is asked again until its count of input events holds.
void onFlushed(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* c = static_cast<Closing*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  const bool counted = value && jsc_value_is_number(value);
  const double count = counted ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  if (!c->done && counted && count != c->lastCount) {
    c->lastCount = count;
    g_timeout_add(static_cast<guint>(shell::kCloseSettle.count()), onSettled, c);
    return;
  }
  finishClose(c);
}

gboolean onCloseLimit(gpointer data) noexcept {
  finishClose(static_cast<Closing*>(data));
  return G_SOURCE_REMOVE;
}

void freeGuard(gpointer guard, GClosure*) noexcept {
  auto* g = static_cast<PageGuard*>(guard);
  *g->self = nullptr;
  if (g->view) g_object_remove_weak_pointer(G_OBJECT(g->view), reinterpret_cast<gpointer*>(&g->view));
  if (g->window) g_object_remove_weak_pointer(G_OBJECT(g->window), reinterpret_cast<gpointer*>(&g->window));
  delete g;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer guardData) noexcept {
  const auto* guard = static_cast<const PageGuard*>(guardData);
  // The engine does not say which document posted; the view shows only the
  // app's page, so a message arriving while it shows anything else is not
  // the page's.
  if (!guard->view || g_strcmp0(webkit_web_view_get_uri(guard->view), kPageUri) != 0) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  // A value without a JSON form (undefined) is dropped.
  if (!json) return;
  std::string text(json);
  g_free(json);
  guard->sink(std::move(text));
}

// Lets through the page's own load and nothing after it: links, drops,
// location changes, form targets, reloads, frames and new windows are refused,
// so no other document ever gets the channel.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer guardData) noexcept {
  auto* guard = static_cast<PageGuard*>(guardData);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // follows an allowed navigation
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !guard->pageLoadAllowed) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (g_strcmp0(uri, kPageUri) == 0) {
      guard->pageLoadAllowed = true;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new window that got past the policy anyway is never made.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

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

// The window goes at once; the page's waiting work is posted and handed to
// the hook, which may let it reach the phone before the process ends.
void startClose(PageGuard* guard) {
  if (guard->closing) return;
  guard->closing = true;
  stopAlerts();
  if (guard->window) gtk_widget_hide(GTK_WIDGET(guard->window));
  auto* closing = new Closing{guard->closed, std::chrono::steady_clock::now() + shell::kCloseLimit, {}};
  g_timeout_add(static_cast<guint>(shell::kCloseLimit.count()), onCloseLimit, closing);
  // A page whose web process has ended has nothing left to post.
  if (guard->view && !guard->pageGone) {
    closing->view.reset(WEBKIT_WEB_VIEW(g_object_ref(guard->view)));
    flushPage(closing);
  } else {
    finishClose(closing);
  }
}

// What the window's close button does.
void requestClose(PageGuard* guard) {
  if (!guard->closeRequested) return startClose(guard);
  if (guard->closeAsked || guard->closing) return;
  guard->closeAsked = true;
  // Hidden at once; an alert on screen goes too, so that a nested loop it
  // runs returns to the one that ends the app.
  stopAlerts();
  if (guard->window) gtk_widget_hide(GTK_WIDGET(guard->window));
  guard->closeRequested();
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer guardData) noexcept {
  requestClose(static_cast<PageGuard*>(guardData));
  return TRUE;
}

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

// The web process ended (a crash, the kernel's OOM killer): the view shows
// nothing and takes no input until a page is loaded again. The core renders
// it afresh, once the work the old page asked for is done, so that it shows
// the address saved now and, in realtime mode, what the phone holds. A page
// that keeps ending its process is given up, and the app closes.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer guardData) noexcept {
  auto* guard = static_cast<PageGuard*>(guardData);
  guard->pageGone = true;
  // Scripts for the page wait for the one loaded next.
  if (view == scriptView) scriptPageLoaded = false;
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

void beginClose(ShellWindow& shell) {
  if (shell.guard) startClose(shell.guard);
}

ShellWindow makeShellWindow(const std::string& page, shell::MessageSink sink, shell::CloseHook closed,
                            std::function<void()> closeRequested, shell::PageRenderer renderAgain) {
  ShellWindow shell;
  shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(shell.window, "");
  gtk_window_set_default_size(shell.window, shell::kContentWidth, shell::kContentHeight);
  gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);

  // The channel exists before the web view is made from the manager, so the
  // page's script finds it from its first line on.
  shell.contentManager.reset(webkit_user_content_manager_new());
  if (!renderAgain) renderAgain = [page](const shell::PageReady& ready) { ready(page); };
  auto* guard = new PageGuard{std::move(sink), std::move(closed), std::move(closeRequested), std::move(renderAgain)};
  guard->window = shell.window;
  shell.guard = guard;
  const std::string signal = std::string("script-message-received::") + shell::kChannel;
  g_signal_connect_data(shell.contentManager.get(), signal.c_str(), G_CALLBACK(onScriptMessage), guard, freeGuard,
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(shell.contentManager.get(), shell::kChannel);

  GtkWidget* view = newPageView(shell.contentManager.get());
  shell.webView = WEBKIT_WEB_VIEW(view);
  guard->view = shell.webView;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&guard->view));
  g_object_add_weak_pointer(G_OBJECT(shell.window), reinterpret_cast<gpointer*>(&guard->window));
  if (scriptView) g_object_remove_weak_pointer(G_OBJECT(scriptView), reinterpret_cast<gpointer*>(&scriptView));
  scriptView = shell.webView;
  scriptPageLoaded = false;
  waitingScripts.clear();
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&scriptView));
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), guard);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), guard);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(onDeleteEvent), guard);
  gtk_container_add(GTK_CONTAINER(shell.window), view);
  webkit_web_view_load_html(shell.webView, page.c_str(), nullptr);

  gtk_widget_show_all(GTK_WIDGET(shell.window));
  gtk_window_present(shell.window);
  return shell;
}

void shell::runLater(std::chrono::milliseconds delay, std::function<void()> f) noexcept {
  try {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) noexcept -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
  } catch (const std::bad_alloc&) {
    // The call is lost; its caller's own waits try again.
  }
}

void shell::runPageScript(const std::string& script) noexcept {
  try {
    g_idle_add(runScriptNow, new std::string(script));
  } catch (const std::bad_alloc&) {
    // Nothing to tell the page with; the alert has said what failed.
  }
}

namespace {

// The application's one instance: its hooks, its page and, once it is
// presented, its window.
struct App {
  shell::AppHooks hooks;
  GtkApplication* application = nullptr;  // weak: runApp owns it
  std::string page;
  std::optional<ShellWindow> shell;
};

// A hook that throws has nothing left to stand on: the process ends with
// the reason on stderr, as a template that does not parse does.
template <class F>
auto guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qwibit-keyboard: %s\n", e.what());
  } catch (...) {
    std::fputs("qwibit-keyboard: unknown failure\n", stderr);
  }
  _exit(1);
}

ShellWindow& windowOf(App* app) {
  if (!app->shell) {
    // Ends the process inside the loop: no static destructor races the
    // request threads, and nothing else is shown.
    app->shell.emplace(makeShellWindow(
        app->page, app->hooks.sink,
        [app](std::chrono::steady_clock::time_point deadline) {
          guarded([&] { app->hooks.closed(deadline); });
          _exit(0);
        },
        [app] { g_application_quit(G_APPLICATION(app->application)); }, app->hooks.renderAgain));
    gtk_window_set_application(app->shell->window, app->application);
    setAlertParent(app->shell->window);
  }
  return *app->shell;
}

void present(App* app) { gtk_window_present(windowOf(app).window); }

void onStartup(GApplication*, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  // GtkApplication's own startup has run gtk_init(), which set the class
  // from the program name with a capital first letter: the windows' WM_CLASS,
  // which desktop entries match with StartupWMClass, is both halves
  // "com.qwibit.keyboard".
  gdk_set_program_class(shell::kAppId);
  gtk_window_set_default_icon_name(shell::kAppId);
  app->page = guarded([&] { return app->hooks.startup(); });
}

void onActivate(GApplication*, gpointer data) noexcept { present(static_cast<App*>(data)); }

int onCommandLine(GApplication*, GApplicationCommandLine* line, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  present(app);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  const std::string note = guarded([&] {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    return app->hooks.commandLine(args);
  });
  g_strfreev(argv);
  if (!note.empty()) g_application_command_line_printerr(line, "%s", note.c_str());
  return 0;
}

void onPair(GSimpleAction*, GVariant*, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  present(app);
  guarded([&] { app->hooks.pair(); });
}

// The end of the app, whatever asked for it: the window's close button, a
// quit, or the session's end. The close runs in a loop of its own, since the
// application's has stopped, and ends the process.
void onShutdown(GApplication*, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  if (!app->shell) {
    guarded([&] { app->hooks.closed(std::chrono::steady_clock::now() + shell::kCloseLimit); });
    _exit(0);
  }
  beginClose(*app->shell);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // the close's hook ends the process
  g_main_loop_unref(loop);
  _exit(0);
}

}  // namespace

int shell::runApp(int argc, char** argv, AppHooks hooks) {
  // The program name is the application id, which is also what a Wayland
  // compositor and the dock match the window to.
  g_set_prgname(kAppId);
  g_set_application_name(kAppName);
  App app;
  app.hooks = std::move(hooks);
  GObjectPtr<GtkApplication> application(gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE));
  app.application = application.get();
  g_signal_connect(application.get(), "startup", G_CALLBACK(onStartup), &app);
  g_signal_connect(application.get(), "activate", G_CALLBACK(onActivate), &app);
  g_signal_connect(application.get(), "command-line", G_CALLBACK(onCommandLine), &app);
  g_signal_connect(application.get(), "shutdown", G_CALLBACK(onShutdown), &app);
  const GActionEntry actions[] = {{"pair", onPair, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(application.get()), actions, G_N_ELEMENTS(actions), &app);
  return g_application_run(G_APPLICATION(application.get()), argc, argv);
}

}  // namespace qwibit
