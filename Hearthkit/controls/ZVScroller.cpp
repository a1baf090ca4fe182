/*
 * Draws a scroll bar whose knob is worked out afresh from the GtkAdjustment on each draw, so no
 * knob position is stored. Class init puts its own width request and draw handler in place of
 * GtkScrollbar's, and the adjustment's signals only queue a redraw. Input handling stays with the
 * GTK base class.
 */
#include "Hearthkit/controls/ZVScroller.h"

#include <algorithm>

#include "Hearthkit/controls/kit/HkColor.h"

struct ZVScrollerClass {
  GtkScrollbarClass parent_class;
};

G_DEFINE_TYPE(ZVScroller, zv_scroller, GTK_TYPE_SCROLLBAR)

namespace {

constexpr double kWidth = 6.0;

void get_preferred_width(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = static_cast<gint>(kWidth); }

gboolean draw(GtkWidget* widget, cairo_t* cr) {
  // The slot is filled with the clear colour (source-over: nothing shows), then the knob.
  const HkRect k = ZV_SCROLLER(widget)->knobRect();
  // An empty range or a widget without height gives a knob of height 0, and then nothing is
  // painted.
  if (k.height <= 0) return FALSE;
  HkRoundedRectPath(cr, k, 3.0);
  const GdkRGBA knob = HkColorNamed("scrollBarColor");
  gdk_cairo_set_source_rgba(cr, &knob);
  cairo_fill(cr);
  return FALSE;
}

void value_changed(GtkAdjustment*, gpointer widget) { gtk_widget_queue_draw(GTK_WIDGET(widget)); }

}  // namespace

static void zv_scroller_init(ZVScroller*) {}

static void zv_scroller_class_init(ZVScrollerClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = get_preferred_width;
  widget->draw = draw;
}

GtkWidget* ZVScroller::initWithAdjustment(GtkAdjustment* adjustment) {
  GtkWidget* w = GTK_WIDGET(g_object_new(HK_TYPE_ZV_SCROLLER, "orientation", GTK_ORIENTATION_VERTICAL,
                                         "adjustment", adjustment, nullptr));
  // Scrolling emits the first signal, a new range or page size the second. Both connections end
  // with the widget, so an adjustment that outlives it never calls a dead one.
  g_signal_connect_object(adjustment, "value-changed", G_CALLBACK(value_changed), w, G_CONNECT_DEFAULT);
  g_signal_connect_object(adjustment, "changed", G_CALLBACK(value_changed), w, G_CONNECT_DEFAULT);
  return w;
}

double ZVScroller::scrollerWidthForControlSize(int, int) { return kWidth; }

HkRect ZVScroller::knobRect() const {
  GtkWidget* w = GTK_WIDGET(const_cast<ZVScroller*>(this));
  GtkAdjustment* adj = gtk_range_get_adjustment(GTK_RANGE(w));
  const double H = gtk_widget_get_allocated_height(w);
  const double lower = gtk_adjustment_get_lower(adj), upper = gtk_adjustment_get_upper(adj);
  const double page = gtk_adjustment_get_page_size(adj), value = gtk_adjustment_get_value(adj);
  const double span = upper - lower;
  if (!(span > 0) || H <= 0) return HkRect{0, 0, kWidth, 0};
  // With a height of 200, a range of 0 to 1000, a page of 250 and a value of 375, the knob is 50
  // high and sits at 375 / 750 * 150 = 75. A page as large as the range leaves no travel, so the
  // knob fills the height from y 0.
  const double height = std::clamp(page / span, 0.0, 1.0) * H;
  const double travel = span - page;
  const double y = travel > 0 ? (value - lower) / travel * (H - height) : 0;
  return HkRect{0, y, kWidth, height};
}
