// Alerts in a real window: one at a time, over the app's window, showing the
// texts as the alert rules make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "actions/keyboard.h"
#include "config/address_store.h"
#include "config/last_ip.h"
#include "device/device_link.h"
#include "gtk_test_support.h"
#include "shell/gtk_shell.h"
#include "shell/shell.h"
#include "shell/show_error.h"
#include "support/recording_server.h"

namespace qwibit {
namespace {

using test::spinUntil;
using test::visibleAlerts;

// Queues alerts while a timer plays the user, then compares what the timer read with the expected
// texts. dismissAlerts spins the main loop; from it AlertUser::tick copies the visible dialog into
// a ShownAlert and answers it, which makes room for the next. Each test first makes a shell window
// and sets it as the alerts' parent, and destroys it at the end.
class GtkAlert : public test::GtkDisplayTest {};

void ignoreMessage(std::string) {}

void ignoreClose(std::chrono::steady_clock::time_point) {}

struct ShownAlert {
  std::string windowTitle, primary, secondary;
  std::vector<std::string> buttons;
  bool transientForMain = false, modal = false;
};

// Passes itself down the widget tree. The button test comes first because a GtkButton is a
// container too, and would otherwise be searched for children instead of being read.
void collectButtons(GtkWidget* widget, gpointer out) {
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    static_cast<std::vector<std::string>*>(out)->emplace_back(label ? label : "");
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collectButtons, out);
  }
}

// Plays the user: reads each alert as it shows, then presses its button.
struct AlertUser {
  GtkWindow* main = nullptr;
  std::vector<ShownAlert> shown;
  std::size_t mostAtOnce = 0;

  static gboolean tick(gpointer self) {
    auto* user = static_cast<AlertUser*>(self);
    const std::vector<GtkWidget*> alerts = visibleAlerts();
    // Taken before the early returns, so that a tick that finds two dialogs still counts.
    user->mostAtOnce = std::max(user->mostAtOnce, alerts.size());
    if (alerts.empty()) return G_SOURCE_CONTINUE;
    if (alerts.size() > 1) {
      // Nested dialogs: dismiss them all so that their loops unwind.
      for (GtkWidget* d : alerts) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
      // Nothing is added to shown here: stacked dialogs show up in mostAtOnce, not as read alerts.
      return G_SOURCE_CONTINUE;
    }
    GtkWidget* dialog = alerts.front();
    ShownAlert a;
    a.windowTitle = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* primary = nullptr;
    gchar* secondary = nullptr;
    // g_object_get hands out copies, which are freed below; either may be null, which a
    // std::string can't be assigned from.
    g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
    a.primary = primary ? primary : "";
    a.secondary = secondary ? secondary : "";
    g_free(primary);
    g_free(secondary);
    gtk_container_forall(GTK_CONTAINER(dialog), collectButtons, &a.buttons);
    a.transientForMain = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == user->main;
    a.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    // Everything is read before the response, since answering lets the dialog's owner destroy it.
    user->shown.push_back(a);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return G_SOURCE_CONTINUE;
  }
};

// Answers each alert until `count` were shown, then a second more for any
// that should not come.
AlertUser dismissAlerts(GtkWindow* main, std::size_t count) {
  AlertUser user;
  user.main = main;
  // The timer holds the address of a local, so it has to be removed before this function returns.
  const guint timer = g_timeout_add(20, &AlertUser::tick, &user);
  // A timeout is recorded without leaving the function, so the timer is still removed.
  EXPECT_TRUE(spinUntil([&] { return user.shown.size() >= count; })) << user.shown.size() << " alerts shown";
  spinUntil([] { return false; }, std::chrono::seconds(1));
  g_source_remove(timer);
  return user;
}

TEST_F(GtkAlert, ShowOneAtATimeInCallOrder) {
  ShellWindow shell = makeShellWindow("<!doctype html>", ignoreMessage, ignoreClose);
  setAlertParent(shell.window);

  // From another thread, as the action tasks call it; nothing shows until the
  // main loop runs.
  std::thread caller([] {
    showError(Error("POST /insert failed: 500 Internal Server Error boom"));
    // Seven bytes: three for "前", the NUL, three for "后". The explicit length carries the NUL into
    // the Error, and the alert's text stops at it.
    showError(Error(std::string("前\0后", 7)));
    showError(Error("cut \xe4\xb8"));
    shell::showAlert(nullptr, nullptr);
    // The markup and the "%s" have to appear literally, so the text may be neither parsed nor used
    // as a format.
    shell::showAlert("\xff", "纯文本 <b>not markup</b> 100%s");
  });
  // The main loop has not run yet, so this returns only because showing an alert does not wait for
  // its dismissal.
  caller.join();
  EXPECT_TRUE(visibleAlerts().empty());

  const AlertUser user = dismissAlerts(shell.window, 5);

  const struct {
    const char* title;
    const char* message;
  } expected[] = {
      {"Qwibit键盘", "POST /insert failed: 500 Internal Server Error boom"},
      {"Qwibit键盘", "前"},
      {"Qwibit键盘", "cut \uFFFD\uFFFD"},
      {"提示", ""},
      {"\uFFFD", "纯文本 <b>not markup</b> 100%s"},
  };
  // Stops the test on a mismatch, as the loop below indexes expected by the position in shown.
  ASSERT_EQ(user.shown.size(), std::size(expected));
  EXPECT_EQ(user.mostAtOnce, 1u);
  for (std::size_t i = 0; i < user.shown.size(); ++i) {
    SCOPED_TRACE(i);
    const ShownAlert& a = user.shown[i];
    EXPECT_EQ(a.windowTitle, expected[i].title);
    EXPECT_EQ(a.primary, expected[i].title);
    EXPECT_EQ(a.secondary, expected[i].message);
    EXPECT_EQ(a.buttons, std::vector<std::string>{"确定"});
    EXPECT_TRUE(a.transientForMain);
    EXPECT_TRUE(a.modal);
  }
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

TEST_F(GtkAlert, ReplyCutInsideACharacterStillShowsItsText) {
  ShellWindow shell = makeShellWindow("<!doctype html>", ignoreMessage, ignoreClose);
  setAlertParent(shell.window);
  // Only the first 1024 bytes of a failure's body reach the alert, and the
  // 1024th is the middle byte of "失".
  test::RecordingServer phone;
  phone.respond([](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(1022, 'x') + "失败", "text/plain; charset=utf-8");
  });
  DeviceLink link(linkSettingsFromEnvironment());
  AddressStore addresses(ipConfigPath());
  Keyboard keyboard(link, addresses, showError);
  keyboard.submit(R"({"action":"insert","ip":")" + phone.address() + R"(","text":"ab"})");

  const AlertUser user = dismissAlerts(shell.window, 1);
  ASSERT_EQ(user.shown.size(), 1u);
  const std::string& shown = user.shown[0].secondary;
  EXPECT_TRUE(shown.starts_with("POST /insert failed: 500 ")) << shown;
  // 1022 + 2 = 1024 bytes are kept, so two of the three bytes of "失" remain and each becomes one
  // U+FFFD.
  EXPECT_TRUE(shown.ends_with(std::string(1022, 'x') + "\uFFFD\uFFFD")) << shown;
  // dismissAlerts kept the loop running a second after the alert, so a repeated request in that
  // time would be counted.
  EXPECT_EQ(phone.requests().size(), 1u);
  keyboard.waitIdle();
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

}  // namespace
}  // namespace qwibit
