// The web view's part of the contact sheet: the no-network page in the light and the
// dark skin (WebKit's own snapshot of the view) and the controller's loading state.
// Website data goes to a temporary home of its own.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Hearthkit/controls/kit/HkGeometry.h"
#include "Hearthkit/web/NoNetworkPage.h"
#include "Hearthkit/web/WebViewController.h"
#include "fakes/HkRender.h"
#include "fsys_temp_dir.h"

namespace {

// Runs the default main context without blocking until done() holds or 60000 rounds have passed.
// Only a round that dispatched nothing sleeps, for 1 ms, so an idle wait gives up after about a
// minute, while a busy loop uses its rounds up sooner. The answer is a last check of done().
template <typename Done>
bool Wait(Done done) {
  for (int i = 0; i < 60000 && !done(); ++i)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

// Fills an 8x8 pixbuf with one opaque colour (the fill value is read as RRGGBBAA), encodes it as
// PNG in memory and returns the bytes as base64 text, so no image file is needed.
std::string TinyPng() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 8, 8);
  gdk_pixbuf_fill(p, 0x58acffff);
  gchar* bytes = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &bytes, &size, "png", nullptr, nullptr);
  g_object_unref(p);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes), size);
  std::string out = b64;
  g_free(b64);
  g_free(bytes);
  return out;
}

}  // namespace

void HkContactSheetWeb(const std::string& dir, std::vector<std::pair<std::string, HkSize>>& written) {
  static FsysTempDir home;  // WebKit's processes may still write there until the process ends
  // These must be set before the first view is created: child processes inherit the environment
  // they are started with, and GLib keeps its first answer for the user folders. The final 1
  // overwrites values that are already set.
  setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
  setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  const int w = 640, h = 480;
  for (bool dark : {false, true}) {
    auto c = WebViewController::create();
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), c->view());
    gtk_widget_set_size_request(c->view(), w, h);
    // The view has to be shown inside a window to get a size; without one the visible region
    // captured below would be empty.
    gtk_widget_show_all(window);
    WebKitWebView* view = WEBKIT_WEB_VIEW(c->webView());
    bool loaded = false;
    // Connected before the load starts so that the finish cannot be missed. WebKit also reports a
    // failed load as finished, so the flag means ended, not succeeded.
    gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                 }), &loaded);
    webkit_web_view_load_html(view, HkNoNetworkPageHtml(dark, TinyPng(), "http://127.0.0.1/").c_str(), nullptr);
    Wait([&] { return loaded; });
    // The handler writes to a local of this pass, so it must be gone before that local is.
    g_signal_handler_disconnect(view, id);
    cairo_surface_t* shot = nullptr;
    bool done = false;
    // A lambda passed as a C callback cannot capture, so this carries both addresses. The separate
    // done flag ends the wait even when the snapshot fails and leaves shot null.
    struct Out {
      cairo_surface_t** shot;
      bool* done;
    } out{&shot, &done};
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 +[](GObject* v, GAsyncResult* r, gpointer data) {
                                   auto* o = static_cast<Out*>(data);
                                   *o->shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
                                   *o->done = true;
                                 },
                                 &out);
    Wait([&] { return done; });
    const std::string path = dir + "/NoNetworkPage-" + (dark ? "dark" : "light") + "@1x.png";
    if (shot != nullptr) {
      cairo_surface_write_to_png(shot, path.c_str());
      written.push_back({path, HkSize{static_cast<double>(cairo_image_surface_get_width(shot)),
                                      static_cast<double>(cairo_image_surface_get_height(shot))}});
      cairo_surface_destroy(shot);
    } else {
      written.push_back({path, HkSize{static_cast<double>(w), static_cast<double>(h)}});  // reported missing
    }
    // The loading state is drawn in the first, light pass only, once the page has been captured.
    // Both scales draw the same view, so the 2x row is listed as 1280 by 960 pixels.
    if (!dark) {
      c->setLoadingText("加载中...");
      c->setIsLoading(true);
      for (int scale : {1, 2}) {
        HkShot s = HkRender::Draw(c->view(), w, h, scale);
        const std::string p = dir + "/WebViewController-loading@" + std::to_string(scale) + "x.png";
        cairo_surface_write_to_png(s.surface(), p.c_str());
        written.push_back({p, HkSize{static_cast<double>(w * scale), static_cast<double>(h * scale)}});
      }
    }
    gtk_widget_destroy(window);
    HkRender::Pump();
  }
}
