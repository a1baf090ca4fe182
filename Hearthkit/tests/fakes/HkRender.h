// HkRender: draws a control off-screen and reads its pixels, for the tests of the kit.
//
// Ready() starts GTK once per process on XvfbDisplay::Shared() with the fonts pinned
// (a fontconfig file that knows only DejaVu and the Droid fallback, GTK's font
// "DejaVu Sans 10"), so sizes match on every machine. Draw() puts the widget in a
// GtkOffscreenWindow at the size asked for and draws it (gtk_widget_draw) into an ARGB32
// surface at device scale 1 or 2; with HK_RENDER_PNG_DIR set the picture is also
// written there as NAME@Nx.png for a person to look at. Colours are read at points of
// the controls' own coordinates (origin bottom-left), so a test states what the code
// states. Events are synthesised through GTK's own dispatch.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Hearthkit/controls/kit/HkAnimation.h"
#include "fakes/XvfbDisplay.h"
#include "fsys_temp_dir.h"

// One drawn picture; sizes and points in the widget's points.
class HkShot {
 public:
  HkShot(cairo_surface_t* surface, int width, int height, int scale)
      : surface_(surface), width_(width), height_(height), scale_(scale) {}
  ~HkShot() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }
  HkShot(HkShot&& o) noexcept : surface_(o.surface_), width_(o.width_), height_(o.height_), scale_(o.scale_) {
    o.surface_ = nullptr;
  }
  HkShot(const HkShot&) = delete;
  HkShot& operator=(const HkShot&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return scale_; }
  cairo_surface_t* surface() const { return surface_; }

  // The colour of the unit square whose bottom-left corner is (x, y), counted from the
  // bottom-left corner (sampled at its centre, unpremultiplied).
  GdkRGBA At(double x, double y) const { return Pixel(DeviceX(x), DeviceY(y)); }

  // The box of every pixel that differs from background, in the widget's bottom-left
  // points; nullopt when nothing differs. With inset, a border of that many points is
  // left out of the search (rounded corners, outlines).
  std::optional<GdkRectangle> InkBox(const GdkRGBA& background, double tolerance = 0.1, int inset = 0) const {
    const int w = width_ * scale_, h = height_ * scale_;
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int py = inset * scale_; py < h - inset * scale_; ++py)
      for (int px = inset * scale_; px < w - inset * scale_; ++px)
        if (!Near(Pixel(px, py), background, tolerance)) {
          minX = std::min(minX, px), maxX = std::max(maxX, px);
          minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    if (maxX < 0) return std::nullopt;
    // Device rows grow downward; turn the box into bottom-left points.
    GdkRectangle r;
    r.x = minX / scale_;
    r.width = (maxX + scale_) / scale_ - r.x;
    r.y = (h - 1 - maxY) / scale_;
    r.height = (h - minY + scale_ - 1) / scale_ - r.y;
    return r;
  }

  // The box, in bottom-left points, of the unit squares whose colour (At) is within
  // tolerance of color; nullopt when there is none.
  std::optional<GdkRectangle> BoxOf(const GdkRGBA& color, double tolerance = 0.1) const {
    int minX = width_, minY = height_, maxX = -1, maxY = -1;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (Near(At(x, y), color, tolerance)) {
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    if (maxX < 0) return std::nullopt;
    return GdkRectangle{minX, minY, maxX - minX + 1, maxY - minY + 1};
  }

  // How many device pixels are within tolerance of the colour.
  int Count(const GdkRGBA& color, double tolerance = 0.1) const {
    int n = 0;
    for (int py = 0; py < height_ * scale_; ++py)
      for (int px = 0; px < width_ * scale_; ++px) n += Near(Pixel(px, py), color, tolerance) ? 1 : 0;
    return n;
  }

  static bool Near(const GdkRGBA& a, const GdkRGBA& b, double tolerance) {
    if (a.alpha < 0.02 && b.alpha < 0.02) return true;  // clear is clear whatever its colour
    return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
           std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
  }

 private:
  int DeviceX(double x) const { return std::clamp(static_cast<int>(std::floor((x + 0.5) * scale_)), 0, width_ * scale_ - 1); }
  int DeviceY(double y) const {
    return std::clamp(static_cast<int>(std::floor((height_ - y - 0.5) * scale_)), 0, height_ * scale_ - 1);
  }
  GdkRGBA Pixel(int px, int py) const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    uint32_t argb = *reinterpret_cast<const uint32_t*>(data + py * stride + px * 4);
    double a = ((argb >> 24) & 255) / 255.0;
    auto c = [&](int shift) { return a > 0 ? ((argb >> shift) & 255) / 255.0 / a : 0.0; };
    return GdkRGBA{c(16), c(8), c(0), a};
  }

  cairo_surface_t* surface_;
  int width_, height_, scale_;
};

// A w x h image filled with one colour (0xRRGGBBAA); the caller owns the reference.
inline GdkPixbuf* HkSolidPixbuf(int w, int h, guint32 rgba) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(p, rgba);
  return p;
}

// A clock the test steps (HkClock's source for the fixture's life).
class HkStepClock {
 public:
  HkStepClock() {
    HkClock::setSourceForTest([this] { return now_; });
  }
  ~HkStepClock() { HkClock::setSourceForTest(nullptr); }
  void Advance(double seconds) { now_ += seconds; }
  double now() const { return now_; }

 private:
  double now_ = 1000;
};

// gtest: the colour matches within tolerance (default 2/255 and a little).
inline ::testing::AssertionResult HkColorIs(const GdkRGBA& actual, const GdkRGBA& expected,
                                           double tolerance = 0.012) {
  if (HkShot::Near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
  auto text = [](const GdkRGBA& c) {
    char buf[96];
    snprintf(buf, sizeof buf, "(%.0f, %.0f, %.0f, a %.2f)", c.red * 255, c.green * 255, c.blue * 255, c.alpha);
    return std::string(buf);
  };
  return ::testing::AssertionFailure() << "colour " << text(actual) << ", expected " << text(expected);
}

class HkRender {
 public:
  // Starts GTK on the shared Xvfb once per process; false (with why()) when it cannot.
  static bool Ready() {
    static const bool ready = Start();
    return ready;
  }
  static const std::string& why() { return Why(); }

  // Draws the widget at width x height points and device scale; name, when given and
  // HK_RENDER_PNG_DIR is set, names the PNG written.
  static HkShot Draw(GtkWidget* widget, int width, int height, int scale = 1, const char* name = nullptr) {
    Show(widget, width, height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const char* dir = std::getenv("HK_RENDER_PNG_DIR");
    if (name != nullptr && dir != nullptr && dir[0] != '\0') {
      std::string path = std::string(dir) + "/" + name + "@" + std::to_string(scale) + "x.png";
      cairo_surface_write_to_png(surface, path.c_str());
    }
    return HkShot(surface, width, height, scale);
  }

  // Puts the widget (once) in an off-screen window of its own, sizes it, shows it and
  // lets GTK allocate it.
  static void Show(GtkWidget* widget, int width, int height) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (top == widget || !GTK_IS_WINDOW(top)) {
      top = gtk_offscreen_window_new();
      gtk_container_add(GTK_CONTAINER(top), widget);
      Windows()[widget] = top;
    }
    gtk_widget_set_size_request(widget, width, height);
    gtk_widget_show_all(top);
    // Laid out afresh and at once (the frame clock would wait for its next frame), so
    // that moving children stand where the clock says.
    Pump();
    QueueResizeAll(widget);
    gtk_container_check_resize(GTK_CONTAINER(top));
  }

  // Destroys the off-screen window Show made for the widget (with the widget).
  static void Destroy(GtkWidget* widget) {
    auto it = Windows().find(widget);
    if (it == Windows().end()) return;
    gtk_widget_destroy(it->second);
    Windows().erase(it);
    Pump();
  }

  // Runs GTK's pending work: allocations, redraws, idle callbacks.
  static void Pump() {
    for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  }

  // Synthesised pointer and key events at a point of the widget's bottom-left points.
  static void Press(GtkWidget* w, double x, double y, guint button = 1) { Button(w, GDK_BUTTON_PRESS, x, y, button); }
  static void Release(GtkWidget* w, double x, double y, guint button = 1) { Button(w, GDK_BUTTON_RELEASE, x, y, button); }
  static void Click(GtkWidget* w, double x, double y) {
    Press(w, x, y);
    Release(w, x, y);
  }
  static void Enter(GtkWidget* w, double x, double y) { Crossing(w, GDK_ENTER_NOTIFY, x, y); }
  static void Leave(GtkWidget* w, double x, double y) { Crossing(w, GDK_LEAVE_NOTIFY, x, y); }
  static void Motion(GtkWidget* w, double x, double y) {
    GdkEvent* ev = New(w, GDK_MOTION_NOTIFY);
    ev->motion.x = x;
    ev->motion.y = Height(w) - y;
    Dispatch(ev);
  }
  static void Key(GtkWidget* w, guint keyval) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* ev = New(w, type);
      ev->key.keyval = keyval;
      gdk_event_set_device(ev, gdk_seat_get_keyboard(Seat()));
      Dispatch(ev);
    }
  }

 private:
  static std::string& Why() {
    static std::string why;
    return why;
  }
  static std::map<GtkWidget*, GtkWidget*>& Windows() {
    static std::map<GtkWidget*, GtkWidget*> windows;
    return windows;
  }

  static bool Start() {
    XvfbDisplay& x = XvfbDisplay::Shared();
    if (!x.started()) {
      Why() = x.error();
      return false;
    }
    static FsysTempDir fonts;  // lives with the process
    std::filesystem::create_directories(fonts.file("fonts"));
    const char* files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                           "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"};
    for (const char* f : files) {
      std::error_code ec;
      std::filesystem::create_symlink(f, fonts.file("fonts") + "/" + std::filesystem::path(f).filename().string(), ec);
    }
    fsys_write_file(fonts.file("fonts.conf"),
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                    "  <dir>" + fonts.file("fonts") + "</dir>\n"
                    "  <cachedir>" + fonts.file("cache") + "</cachedir>\n"
                    "  <config></config>\n</fontconfig>\n");
    setenv("FONTCONFIG_FILE", fonts.file("fonts.conf").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_CSD", "0", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
      Why() = "gtk_init_check failed on " + x.display();
      return false;
    }
    g_object_set(gtk_settings_get_default(), "gtk-font-name", "DejaVu Sans 10", "gtk-xft-dpi", 96 * 1024,
                 "gtk-enable-animations", FALSE, nullptr);
    return true;
  }

  // The widget and every container below it: a view deeper in the tree that moves a
  // child lays it out again too (an unchanged allocation is not passed down).
  static void QueueResizeAll(GtkWidget* widget) {
    gtk_widget_queue_resize(widget);
    if (GTK_IS_CONTAINER(widget))
      gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { QueueResizeAll(child); }, nullptr);
  }

  static GdkSeat* Seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }
  static double Height(GtkWidget* w) { return gtk_widget_get_allocated_height(w); }

  static GdkEvent* New(GtkWidget* w, GdkEventType type) {
    GdkEvent* ev = gdk_event_new(type);
    GdkWindow* window = gtk_widget_get_window(w);
    ev->any.window = GDK_WINDOW(g_object_ref(window));
    ev->any.send_event = TRUE;
    gdk_event_set_device(ev, gdk_seat_get_pointer(Seat()));
    return ev;
  }
  static void Dispatch(GdkEvent* ev) {
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    Pump();
  }
  static void Button(GtkWidget* w, GdkEventType type, double x, double y, guint button) {
    GdkEvent* ev = New(w, type);
    ev->button.x = x;
    ev->button.y = Height(w) - y;
    ev->button.button = button;
    Dispatch(ev);
  }
  static void Crossing(GtkWidget* w, GdkEventType type, double x, double y) {
    GdkEvent* ev = New(w, type);
    ev->crossing.x = x;
    ev->crossing.y = Height(w) - y;
    ev->crossing.mode = GDK_CROSSING_NORMAL;
    ev->crossing.detail = GDK_NOTIFY_NONLINEAR;
    Dispatch(ev);
  }
};

// In a test body or SetUp: skips only when Xvfb is not installed; fails when GTK does
// not start on it.
#define HK_RENDER_OR_SKIP()                                                            \
  do {                                                                                 \
    if (!XvfbDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";            \
    ASSERT_TRUE(HkRender::Ready()) << HkRender::why();                                 \
  } while (0)
