// What the tests in real GTK windows share: an X display (ctest runs them on
// a private Xvfb), a main loop to spin, and the alerts on show.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace qwibit::test {

class GtkDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }
};

// Runs the main loop until `done` or a generous limit.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The message dialogs on show: the alerts.
inline std::vector<GtkWidget*> visibleAlerts() {
  std::vector<GtkWidget*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found.push_back(GTK_WIDGET(w->data));
    }
  }
  g_list_free(windows);
  return found;
}

}  // namespace qwibit::test
