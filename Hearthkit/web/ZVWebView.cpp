/*
 * Derives a GType from WebKitWebView and puts one function in its context_menu class slot, which
 * looks up a per-instance flag at each menu request, so a changed flag counts from the next menu
 * on; views are created with the construct-only objects the caller gave.
 */
#include "Hearthkit/web/ZVWebView.h"

struct ZVWebViewClass {
  WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(ZVWebView, zv_web_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

gboolean ContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*) {
  if (ZV_WEB_VIEW(view)->isMenuEnabled) return FALSE;  // WebKit shows the menu it built
  if (menu != nullptr) webkit_context_menu_remove_all(menu);
  return TRUE;  // handled: nothing is shown
}

}  // namespace

static void zv_web_view_init(ZVWebView* self) { self->isMenuEnabled = FALSE; }

static void zv_web_view_class_init(ZVWebViewClass* klass) {
  WEBKIT_WEB_VIEW_CLASS(klass)->context_menu = ContextMenu;
}

GtkWidget* zv_web_view_new(WebKitWebContext* context, WebKitUserContentManager* manager, WebKitSettings* settings) {
  // Construct-only properties: WebKit takes the default for a null one only when it is
  // left out, so only those given are passed.
  const char* names[3];
  GValue values[3] = {G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT};
  // n counts the slots filled so far, which keeps both arrays packed: with no context but a
  // manager and settings, these take slots 0 and 1 and n ends at 2.
  guint n = 0;
  if (context != nullptr) {
    names[n] = "web-context";
    g_value_init(&values[n], WEBKIT_TYPE_WEB_CONTEXT);
    g_value_set_object(&values[n++], context);
  }
  if (manager != nullptr) {
    names[n] = "user-content-manager";
    g_value_init(&values[n], WEBKIT_TYPE_USER_CONTENT_MANAGER);
    g_value_set_object(&values[n++], manager);
  }
  if (settings != nullptr) {
    names[n] = "settings";
    g_value_init(&values[n], WEBKIT_TYPE_SETTINGS);
    g_value_set_object(&values[n++], settings);
  }
  GObject* view = g_object_new_with_properties(HK_TYPE_ZV_WEB_VIEW, n, names, values);
  // g_value_set_object took a reference for each value, which is dropped here. Slots from n on
  // were never given a type and are left alone.
  for (guint i = 0; i < n; ++i) g_value_unset(&values[i]);
  return GTK_WIDGET(view);
}

gboolean zv_web_view_get_is_menu_enabled(ZVWebView* view) { return view->isMenuEnabled; }
void zv_web_view_set_is_menu_enabled(ZVWebView* view, gboolean enabled) { view->isMenuEnabled = enabled; }
