/*
 * Centres windows and shows a timed hint popup above a field. alignInCenterOfParent only looks up
 * the transient parent and hands over to alignCenter, which computes coordinates itself on X11 and
 * otherwise leaves the placing to GTK's position hints. prompt builds, styles, measures and places
 * its popup in that order, then leaves its destruction to a main loop timer, so it needs a running
 * main loop.
 */
#include "Hearthkit/controls/HkWindowExtension.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "Hearthkit/controls/kit/HkColor.h"

namespace {

// Asked of the display at run time, because a GTK built with X11 support can still be running on
// another backend.
bool PositionsKnown(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

}  // namespace

void HkWindowExtension::alignCenter(GtkWindow* window, GtkWindow* parent) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  if (!PositionsKnown(GTK_WIDGET(window))) {
    // GTK_WIN_POS_CENTER_ON_PARENT works from the transient parent, so that link is set first. It
    // stays set afterwards, whereas the X11 path leaves the window's transient parent alone.
    if (parent != nullptr) gtk_window_set_transient_for(window, parent);
    gtk_window_set_position(window, parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    return;
  }
  if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent))) {
    int px = 0, py = 0, pw = 0, ph = 0;
    gtk_window_get_position(parent, &px, &py);
    gtk_window_get_size(parent, &pw, &ph);
    gtk_window_move(window, static_cast<int>((pw - w) * 0.5 + px), static_cast<int>((ph - h) * 0.5 + py));
    return;
  }
  // The screen's centre: the work area of the monitor the window is on (the first one).
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor, so monitor 0 stands in. With no monitor at all the
  // window stays where it is.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The work area leaves out panels and may not start at 0, hence area.x and area.y are added to
  // the centred offset.
  gtk_window_move(window, static_cast<int>(area.x + (area.width - w) * 0.5),
                  static_cast<int>(area.y + (area.height - h) * 0.5));
}

void HkWindowExtension::alignInCenterOfParent(GtkWindow* window) {
  alignCenter(window, gtk_window_get_transient_for(window));
}

GtkWidget* HkTextFieldExtension::prompt(GtkWidget* field, const std::string& label) {
  GtkWidget* top = gtk_widget_get_toplevel(field);
  // A widget outside any window is its own toplevel, which the first test catches. The field must
  // also be realized because its GdkWindow is read below.
  if (top == field || !GTK_IS_WINDOW(top) || !gtk_widget_get_realized(field)) return nullptr;
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(top));
  GtkWidget* frame = gtk_frame_new(nullptr);
  GtkWidget* text = gtk_label_new(label.c_str());
  gtk_container_add(GTK_CONTAINER(frame), text);
  gtk_container_add(GTK_CONTAINER(popup), frame);
  // The 1-pixel border in the secondary label colour.
  GtkCssProvider* css = gtk_css_provider_new();
  const GdkRGBA c = HkColorNamed("secondaryLabelColor");
  gchar* rule = g_strdup_printf("frame { border: 1px solid rgba(%d,%d,%d,%.3f); }", static_cast<int>(c.red * 255),
                                static_cast<int>(c.green * 255), static_cast<int>(c.blue * 255), c.alpha);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  g_free(rule);
  gtk_style_context_add_provider(gtk_widget_get_style_context(frame), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so the local one can go.
  g_object_unref(css);
  gtk_widget_show_all(frame);
  // Sized to fit its text, placed with its bottom edge 5 above the field.
  GtkRequisition size;
  // The popup is measured before it is shown, since its height is needed to turn a bottom edge
  // into the top edge that gtk_window_move takes.
  gtk_widget_get_preferred_size(popup, nullptr, &size);
  int fx = 0, fy = 0;
  gdk_window_get_origin(gtk_widget_get_window(field), &fx, &fy);
  GtkAllocation a;
  gtk_widget_get_allocation(field, &a);
  // A field without its own GdkWindow reports its parent's, so its offset inside that window is
  // added. With an origin of (200, 300), an allocation at (10, 40) and a popup 24 high, the popup
  // goes to (210, 300 + 40 - 5 - 24 = 311).
  if (!gtk_widget_get_has_window(field)) fx += a.x, fy += a.y;
  gtk_window_move(GTK_WINDOW(popup), fx, fy - 5 - size.height);
  gtk_widget_show(popup);
  // G_SOURCE_REMOVE makes this a single shot; the pointer returned to the caller is dead once it
  // has run.
  g_timeout_add(kPromptMilliseconds, [](gpointer p) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(p));
    return G_SOURCE_REMOVE;
  }, popup);
  return popup;
}
