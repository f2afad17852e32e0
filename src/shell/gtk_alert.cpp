// Alerts of the GTK shell, and the pairing window that takes its turn with
// them: implements shell::showAlert and shell::showPairing of shell/shell.h.
#include <gtk/gtk.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "shell/alert_text.h"
#include "shell/gtk_shell.h"
#include "shell/shell.h"

namespace qwibit {
namespace {

struct AlertJob {
  std::string title;
  std::string message;
  std::function<void()> then;  // once dismissed, if given
};
// A modal window of another file's making (showModal).
struct OtherModal {
  std::function<void(GtkWindow* parent)> run;
  std::function<void()> dropped;
};
using ModalJob = std::variant<AlertJob, shell::PairingView, OtherModal>;

// Plays the part of a serial main queue: callers on any thread append, and
// the main loop shows the jobs one at a time, in order.
std::mutex pendingMutex;
std::deque<ModalJob> pending;
bool closed = false;  // under pendingMutex: the window is gone, alerts go to stderr

// Main thread only.
bool showing = false;
GtkWindow* alertParent = nullptr;
GtkWidget* shown = nullptr;  // the alert on screen

void printLine(const AlertJob& job) {
  std::fprintf(stderr, "%s\n", alertLine(job.title.c_str(), job.message.c_str()).c_str());
}

std::optional<ModalJob> takeNext() {
  std::lock_guard lock(pendingMutex);
  if (pending.empty()) return std::nullopt;
  ModalJob job = std::move(pending.front());
  pending.pop_front();
  return job;
}

// Shows the dialog until its button (or Escape, or its window's close)
// answers, then destroys it; returns the answer.
gint runDialog(GtkWidget* dialog) {
  // Presenting also gives the dialog the keyboard focus where no window
  // manager hands it over.
  gtk_window_present(GTK_WINDOW(dialog));
  shown = dialog;
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  shown = nullptr;
  gtk_widget_destroy(dialog);
  return response;
}

void runAlert(const AlertJob& job) {
  GtkWidget* dialog =
      gtk_message_dialog_new(alertParent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", job.title.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), job.title.c_str());
  if (!job.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", job.message.c_str());
  }
  // Selectable, so that a phone's fingerprint can be copied to compare, or an
  // error into a report. The dialog still gives the button the first focus.
  GList* labels =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = labels; l; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  }
  g_list_free(labels);
  gtk_dialog_add_button(GTK_DIALOG(dialog), shell::kAlertButton, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  runDialog(dialog);
  if (job.then) job.then();
}

void runJob(const ModalJob& job) {
  if (const auto* alert = std::get_if<AlertJob>(&job)) return runAlert(*alert);
  if (const auto* other = std::get_if<OtherModal>(&job)) return other->run(alertParent);
  (void)runDialog(newPairingDialog(alertParent, std::get<shell::PairingView>(job)));
}

gboolean showPendingAlerts(gpointer) noexcept {
  // gtk_dialog_run() spins a nested loop that may run this again; the outer
  // call shows what was queued meanwhile, once the current alert is gone.
  if (showing) return G_SOURCE_REMOVE;
  showing = true;
  while (std::optional<ModalJob> job = takeNext()) runJob(*job);
  showing = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void setAlertParent(GtkWindow* window) {
  alertParent = window;
  std::lock_guard lock(pendingMutex);
  closed = false;
}

void stopAlerts() {
  std::deque<ModalJob> left;
  {
    std::lock_guard lock(pendingMutex);
    closed = true;
    left.swap(pending);
  }
  // A pairing window has nothing to say without its picture.
  for (const ModalJob& job : left) {
    if (const auto* alert = std::get_if<AlertJob>(&job)) printLine(*alert);
    if (const auto* other = std::get_if<OtherModal>(&job)) other->dropped();
  }
  if (shown) gtk_widget_hide(shown);
}

void showModal(std::function<void(GtkWindow* parent)> run, std::function<void()> dropped) noexcept {
  {
    std::lock_guard lock(pendingMutex);
    if (!closed) {
      pending.emplace_back(OtherModal{std::move(run), std::move(dropped)});
      run = nullptr;
    }
  }
  if (run) return dropped();
  g_idle_add(showPendingAlerts, nullptr);
}

gint runModalDialog(GtkWidget* dialog) { return runDialog(dialog); }

void shell::showAlert(const char* title, const char* message) noexcept { showAlertThen(title, message, {}); }

void showAlertThen(const char* title, const char* message, std::function<void()> then) noexcept {
  AlertJob job{alertTitle(title), alertMessage(message), std::move(then)};
  {
    std::lock_guard lock(pendingMutex);
    if (closed) return printLine(job);
    pending.push_back(std::move(job));
  }
  g_idle_add(showPendingAlerts, nullptr);
}

void shell::showPairing(const PairingView& view) noexcept {
  {
    std::lock_guard lock(pendingMutex);
    if (closed) return;
    pending.emplace_back(view);
  }
  g_idle_add(showPendingAlerts, nullptr);
}

}  // namespace qwibit
