/* The floor of what any app built on WebKitGTK costs: one window, one web view
 * with the engine's default settings, showing the page that the app renders.
 * Nothing else: no navigation rules, no alerts, no requests.
 *
 *   reference_window PAGE.html   (the output of render_page)
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: reference_window PAGE.html\n");
    return 2;
  }
  gchar* page = NULL;
  GError* error = NULL;
  if (!g_file_get_contents(argv[1], &page, NULL, &error)) {
    fprintf(stderr, "reference_window: %s\n", error->message);
    return 1;
  }
  gtk_init(NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  /* The page looks for its channel; it gets one that nobody listens to. */
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "qwibit");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  g_free(page);

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
