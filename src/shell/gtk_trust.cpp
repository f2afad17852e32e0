// The GTK shell's question about a phone key never seen before: implements
// shell::askTrust of shell/shell.h, in its turn with the alerts.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/alert_text.h"
#include "shell/gtk_shell.h"
#include "shell/shell.h"

namespace qwibit {
namespace {

GtkWidget* newTrustDialog(GtkWindow* parent, const std::string& detail) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", shell::kTrustQuestion);
  gtk_window_set_title(GTK_WINDOW(dialog), shell::kTrustQuestion);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  // Selectable, so that the fingerprint can be copied to compare.
  GList* labels =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = labels; l; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  }
  g_list_free(labels);
  gtk_dialog_add_button(GTK_DIALOG(dialog), shell::kCancelButton, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), shell::kTrustButton, GTK_RESPONSE_ACCEPT);
  // A text must not leave on a reflexive Enter: 取消 is the default, and has the focus.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
  return dialog;
}

}  // namespace

void shell::askTrust(const std::string& detail, std::function<void(bool trusted)> answer) noexcept {
  // Called once, by whichever of the two paths runs.
  auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
  showModal([detail = alertMessage(detail.c_str()), once](
                GtkWindow* parent) { (*once)(runModalDialog(newTrustDialog(parent, detail)) == GTK_RESPONSE_ACCEPT); },
            [once] { (*once)(false); });
}

}  // namespace qwibit
