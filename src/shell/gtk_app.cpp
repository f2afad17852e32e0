// The GTK application: one instance per desktop session (GtkApplication),
// its window made on the first activation, its actions and its end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk_shell.h"

namespace qwibit {
namespace {

// Where runPageScript finds the running app: data on the GApplication, which
// GLib keeps as the process's default one while it runs.
constexpr char kAppKey[] = "qwibit-app";

}  // namespace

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

// A copy of a script, on the main loop now: for the running app's window,
// dropped while there is none.
gboolean runScriptNow(gpointer data) noexcept {
  std::unique_ptr<std::string> script(static_cast<std::string*>(data));
  GApplication* running = g_application_get_default();
  auto* app = running ? static_cast<App*>(g_object_get_data(G_OBJECT(running), kAppKey)) : nullptr;
  if (app && app->shell) runScript(*app->shell, std::move(*script));
  return G_SOURCE_REMOVE;
}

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

void shell::runPageScript(const std::string& script) noexcept {
  try {
    g_idle_add(runScriptNow, new std::string(script));
  } catch (const std::bad_alloc&) {
    // Nothing to tell the page with; the alert has said what failed.
  }
}

int shell::runApp(int argc, char** argv, AppHooks hooks) {
  // The program name is the application id, which is also what a Wayland
  // compositor and the dock match the window to.
  g_set_prgname(kAppId);
  g_set_application_name(kAppName);
  App app;
  app.hooks = std::move(hooks);
  GObjectPtr<GtkApplication> application(gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE));
  app.application = application.get();
  g_object_set_data(G_OBJECT(application.get()), kAppKey, &app);
  g_signal_connect(application.get(), "startup", G_CALLBACK(onStartup), &app);
  g_signal_connect(application.get(), "activate", G_CALLBACK(onActivate), &app);
  g_signal_connect(application.get(), "command-line", G_CALLBACK(onCommandLine), &app);
  g_signal_connect(application.get(), "shutdown", G_CALLBACK(onShutdown), &app);
  const GActionEntry actions[] = {{"pair", onPair, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(application.get()), actions, G_N_ELEMENTS(actions), &app);
  return g_application_run(G_APPLICATION(application.get()), argc, argv);
}

}  // namespace qwibit
