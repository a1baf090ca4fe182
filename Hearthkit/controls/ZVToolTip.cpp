/*
 * Paints a tip in up to three steps, each skipped while its value is unset: background, bubble,
 * then text. The state comes in two sets: the values the properties report, and the optional layer
 * values that drawing reads. The setters write both sets and queue a redraw, while
 * makeArrowTooltipWithFrame writes the layer set alone. A change to one set must therefore be
 * weighed against the other.
 */
#include "Hearthkit/controls/ZVToolTip.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct ZVToolTipClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(ZVToolTip, zv_tool_tip, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_FONT_SIZE, PROP_BACKGROUND_COLOR, PROP_FORGROUND_COLOR, PROP_STRING_VALUE };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVToolTip* self = ZV_TOOL_TIP(object);
  switch (id) {
    case PROP_FONT_SIZE: self->f.fontSize = g_value_get_double(value); break;
    case PROP_BACKGROUND_COLOR:
      // A value that yields no colour leaves the current one in place, since the setter takes a
      // plain colour and cannot unset it.
      if (auto c = HkColorFromValue(value)) self->setBackgroundColor(*c);
      break;
    case PROP_FORGROUND_COLOR:
      if (auto c = HkColorFromValue(value)) self->setForgroundColor(*c);
      break;
    case PROP_STRING_VALUE: {
      const char* t = g_value_get_string(value);
      // A string property may hold NULL, which std::string must not be built from; it becomes the
      // empty text, which draws nothing.
      self->setStringValue(t != nullptr ? t : "");
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVToolTip* self = ZV_TOOL_TIP(object);
  switch (id) {
    case PROP_FONT_SIZE: g_value_set_double(value, self->f.fontSize); break;
    // Reports the property's own value, so a tip that was never given a background answers opaque
    // white although none is painted.
    case PROP_BACKGROUND_COLOR: HkColorToValue(value, self->f.backgroundColor); break;
    case PROP_FORGROUND_COLOR: HkColorToValue(value, self->f.forgroundColor); break;
    case PROP_STRING_VALUE: g_value_set_string(value, self->f.stringValue.c_str()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  ZVToolTip* self = ZV_TOOL_TIP(view);
  const HkRect b = view->bounds();
  // The y axis runs upwards here. For a tip 120 by 60, a is 10: the box spans y 10 to 60, the
  // tail's point is at (120, 0) and the arc ends at (110, 10).
  const double W = b.width, H = b.height, a = H / 6;
  if (self->f.shapeBackground) {
    gdk_cairo_set_source_rgba(cr, &*self->f.shapeBackground);
    cairo_paint(cr);
  }
  if (self->f.bubbleFill) {
    // Up the left edge from the tail's height, across the top, down to the lower right
    // corner, then the concave arc around (W - a, 0) back up to (W - a, a); the fill
    // closes the path to (0, a).
    cairo_move_to(cr, 0, a);
    cairo_line_to(cr, 0, H);
    cairo_line_to(cr, W, H);
    cairo_line_to(cr, W, 0);
    cairo_arc(cr, W - a, 0, a, 0, G_PI / 2);
    cairo_close_path(cr);
    gdk_cairo_set_source_rgba(cr, &*self->f.bubbleFill);
    cairo_fill(cr);
  }
  // Text needs both a string and a colour in the text layer; the default forgroundColor alone does
  // not fill textColor.
  if (self->f.text && !self->f.text->empty() && self->f.textColor) {
    PangoFontDescription* font = HkSystemFont(self->f.fontSize);
    // Measured with the same font it is drawn in, or the centring would be off. In a tip 120 by
    // 60, text of 80 by 15 lands at (20, 45); text wider than the tip gets a negative x and
    // overhangs both sides equally.
    const HkSize size = HkMeasureText(GTK_WIDGET(view), *self->f.text, font);
    // The text layer covers the tip; its text is centred and starts at the top.
    HkDrawText(cr, GTK_WIDGET(view), *self->f.text, font, *self->f.textColor, HkPoint{(W - size.width) / 2, H - size.height});
    pango_font_description_free(font);
  }
}

void finalize(GObject* object) {
  // GObject frees the instance memory without running C++ destructors, so the strings in the
  // fields must be destroyed by hand, and before the parent's finalize.
  ZV_TOOL_TIP(object)->f.~Fields();
  G_OBJECT_CLASS(zv_tool_tip_parent_class)->finalize(object);
}

}  // namespace

static void zv_tool_tip_init(ZVToolTip* self) {
  // The instance arrives as zeroed memory with no constructor run. Building the fields in place
  // makes the strings valid and applies defaults such as the font size, so it must come before any
  // other use of them.
  new (&self->f) ZVToolTip::Fields();
  self->f.forgroundColor = HkColorNamed("labelColor");
}

static void zv_tool_tip_class_init(ZVToolTipClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_FONT_SIZE, HkDoubleProperty("fontSize"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  g_object_class_install_property(object, PROP_FORGROUND_COLOR, HkColorProperty("forgroundColor"));
  g_object_class_install_property(object, PROP_STRING_VALUE, HkStringProperty("stringValue"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVToolTip::initWithFrame(HkRect frame) {
  auto* self = ZV_TOOL_TIP(g_object_new(HK_TYPE_ZV_TOOL_TIP, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

// No setter touches bubbleFill, so the bubble gets its colour here. On such a tip a later
// setBackgroundColor paints the area behind the bubble instead of recolouring it, whereas
// setStringValue does replace the title. Until then the properties still report their defaults,
// such as an empty stringValue.
GtkWidget* ZVToolTip::makeArrowTooltipWithFrame(HkRect frame, double cornerRadius, const GdkRGBA& backgroundColor,
                                                const GdkRGBA& forgroundColor, const std::string& title) {
  auto* self = ZV_TOOL_TIP(initWithFrame(frame));
  // Straight onto the layers: the tip's own colour and text fields keep their defaults.
  self->f.cornerRadius = cornerRadius;
  self->f.bubbleFill = backgroundColor;
  self->f.textColor = forgroundColor;
  self->f.text = title;
  return GTK_WIDGET(self);
}

void ZVToolTip::setBackgroundColor(const GdkRGBA& color) {
  f.backgroundColor = color;
  f.shapeBackground = color;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void ZVToolTip::setForgroundColor(const GdkRGBA& color) {
  f.forgroundColor = color;
  f.textColor = color;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void ZVToolTip::setStringValue(const std::string& text) {
  f.stringValue = text;
  f.text = text;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}
