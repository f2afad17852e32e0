// The GTK shell's pairing window: implements newPairingDialog of
// shell/gtk_shell.h. It lays out what the core made and decides nothing.
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk_shell.h"

namespace qwibit {
namespace {

// The picture at its size on screen in device pixels, every source pixel a
// whole square of them: smoothing would blur the modules of a QR code.
GtkWidget* crispImage(const shell::PairingView& view, int deviceScale) {
  const int w = view.imageWidth;
  const int h = view.imageHeight;
  if (w <= 0 || h <= 0 || view.imagePixels.size() != static_cast<std::size_t>(w) * h) return gtk_image_new();
  GObjectPtr<GdkPixbuf> source(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  if (!source) return gtk_image_new();
  guchar* rows = gdk_pixbuf_get_pixels(source.get());
  const int stride = gdk_pixbuf_get_rowstride(source.get());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char grey = view.imagePixels[static_cast<std::size_t>(y) * w + x];
      guchar* p = rows + static_cast<std::ptrdiff_t>(y) * stride + x * 3;
      p[0] = p[1] = p[2] = grey;
    }
  }
  const int factor = view.pointsPerPixel * deviceScale;
  GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source.get(), w * factor, h * factor, GDK_INTERP_NEAREST));
  if (!scaled) return gtk_image_new();
  // A surface that knows the device scale is drawn pixel for pixel on a
  // HiDPI screen instead of being stretched.
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(scaled.get(), deviceScale, nullptr);
  GtkWidget* image = gtk_image_new_from_surface(surface);
  cairo_surface_destroy(surface);
  return image;
}

GtkWidget* label(const std::string& text) {
  GtkWidget* l = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  return l;
}

// A value to copy, or to type on the phone by hand: selectable, wrapped
// anywhere (a key has no spaces), and monospaced so that 0 and O, l and 1
// can be told apart.
GtkWidget* valueLabel(const std::string& text) {
  GtkWidget* l = label(text);
  gtk_label_set_selectable(GTK_LABEL(l), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 46);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
  gtk_label_set_attributes(GTK_LABEL(l), attributes);
  pango_attr_list_unref(attributes);
  return l;
}

}  // namespace

GtkWidget* newPairingDialog(GtkWindow* parent, const shell::PairingView& view) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(view.title.c_str(), parent,
                                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  shell::kAlertButton, GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 12);
  gtk_container_set_border_width(GTK_CONTAINER(content), 18);

  GtkWidget* heading = label(view.title);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(bold, pango_attr_scale_new(PANGO_SCALE_LARGE));
  gtk_label_set_attributes(GTK_LABEL(heading), bold);
  pango_attr_list_unref(bold);
  gtk_box_pack_start(GTK_BOX(content), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), label(view.instruction), FALSE, FALSE, 0);

  const int deviceScale = gtk_widget_get_scale_factor(parent ? GTK_WIDGET(parent) : dialog);
  gtk_box_pack_start(GTK_BOX(content), crispImage(view, deviceScale), FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  for (std::size_t i = 0; i < view.fields.size(); ++i) {
    GtkWidget* name = label(view.fields[i].first);
    gtk_widget_set_valign(name, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), name, 0, static_cast<int>(i), 1, 1);
    gtk_grid_attach(GTK_GRID(grid), valueLabel(view.fields[i].second), 1, static_cast<int>(i), 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(content), grid, FALSE, FALSE, 0);
  gtk_widget_show_all(content);

  // Otherwise the first selectable label takes the focus and shows its text
  // selected; Return should answer the button.
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(button);
  return dialog;
}

}  // namespace qwibit
