// ZVWebView: the web view of Hearthkit's web pages (GType "ZVWebView"), a WebKitWebView
// whose context menu is switched off unless isMenuEnabled is set: before the menu
// opens, every item is removed and no menu is shown.
#pragma once

#include <webkit2/webkit2.h>

#include "Hearthkit/HkExport.h"

struct HK_EXPORT ZVWebView {
  WebKitWebView parent_instance;
  gboolean isMenuEnabled;  // the page's context menu is shown; false from construction on
};

extern "C" HK_EXPORT GType zv_web_view_get_type(void);
#define HK_TYPE_ZV_WEB_VIEW (zv_web_view_get_type())
#define ZV_WEB_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_WEB_VIEW, ZVWebView))

// A new web view of the context, with its own user content manager and settings
// (either may be null for WebKit's default). Floating, like every new widget.
HK_EXPORT GtkWidget* zv_web_view_new(WebKitWebContext* context, WebKitUserContentManager* manager,
                                     WebKitSettings* settings);
HK_EXPORT gboolean zv_web_view_get_is_menu_enabled(ZVWebView* view);
HK_EXPORT void zv_web_view_set_is_menu_enabled(ZVWebView* view, gboolean enabled);
