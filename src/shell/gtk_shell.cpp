#include "shell/gtk_shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/message_entry.h"
#include "shell/shell.h"

namespace qwibit {
namespace {

constexpr int kContentWidth = 1280;
constexpr int kContentHeight = 760;

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                     gpointer sinkData) noexcept {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  // A value without a JSON form (undefined) is dropped.
  if (!json) return;
  char* copy = strdup(json);
  g_free(json);
  if (!copy) {
    std::fputs("fatal: out of memory copying a page message\n", stderr);
    std::abort();
  }
  reinterpret_cast<MessageSink>(sinkData)(copy);
  std::free(copy);
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer) noexcept {
  // Ends the process here: requests in flight, queued alerts and the page are
  // abandoned, and no static destructor races the request threads.
  _exit(0);
}

}  // namespace

ShellWindow makeShellWindow(const char* page, MessageSink sink) {
  ShellWindow shell;
  shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(shell.window, "");
  gtk_window_set_default_size(shell.window, kContentWidth, kContentHeight);
  gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(onDeleteEvent), nullptr);

  // The channel exists before the web view is made from the manager, so the
  // page's script finds it from its first line on.
  shell.contentManager.reset(webkit_user_content_manager_new());
  g_signal_connect(shell.contentManager.get(), "script-message-received::qwibit",
                   G_CALLBACK(onScriptMessage), reinterpret_cast<gpointer>(sink));
  webkit_user_content_manager_register_script_message_handler(shell.contentManager.get(), "qwibit");

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(shell.contentManager.get());
  shell.webView = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(shell.window), view);
  webkit_web_view_load_html(shell.webView, page, nullptr);

  gtk_widget_show_all(GTK_WIDGET(shell.window));
  gtk_window_present(shell.window);
  return shell;
}

}  // namespace qwibit

extern "C" void runGtkApp(const char* page) {
  // The windows' WM_CLASS, which desktop entries match with StartupWMClass:
  // both halves "com.qwibit.keyboard". gtk_init() sets the class from the
  // program name with a capital first letter, so the class comes after it.
  g_set_prgname("com.qwibit.keyboard");
  g_set_application_name("Qwibit键盘");
  gtk_init(nullptr, nullptr);
  gdk_set_program_class("com.qwibit.keyboard");
  gtk_window_set_default_icon_name("com.qwibit.keyboard");

  qwibit::ShellWindow shell = qwibit::makeShellWindow(page, &handleDarwinMessage);
  qwibit::setAlertParent(shell.window);
  gtk_main();
}
