/*
 * Draws a count as a rounded pill with a short text centred on it, and exposes both values as
 * GObject properties. Property writes and direct calls meet in the same two setters, which store
 * the value and ask for a redraw. Drawing then reads the stored fields: the count decides whether
 * anything appears and how wide the pill is, while the text comes from the label alone. Since
 * setting the count rewrites the label, a custom label has to be set after the count.
 */
#include "Hearthkit/controls/small/BadgeView.h"

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

HK_DEFINE_CONTROL_TYPE(BadgeView, badge_view, HK_TYPE_VIEW, HkViewClass)

namespace {

// GObject reserves property id 0, so PROP_0 takes that place and the real ids start at 1.
enum { PROP_0, PROP_COUNT, PROP_BADGE_LABEL };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  BadgeView* self = BADGE_VIEW(object);
  if (id == PROP_COUNT) {
    self->setCount(g_value_get_uint64(value));
  } else if (id == PROP_BADGE_LABEL) {
    // A string GValue may hold null, and a std::string must not be built from null, so null
    // becomes an empty label.
    const char* t = g_value_get_string(value);
    self->setBadgeLabel(t != nullptr ? t : "");
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  BadgeView* self = BADGE_VIEW(object);
  if (id == PROP_COUNT) g_value_set_uint64(value, self->f.count);
  else if (id == PROP_BADGE_LABEL) g_value_set_string(value, self->f.badgeLabel.c_str());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  BadgeView* self = BADGE_VIEW(view);
  if (self->f.count == 0) return;
  const HkRect pill = BadgeView::pillRect(self->f.count, dirty);
  HkRoundedRectPath(cr, pill, 5);
  gdk_cairo_set_source_rgba(cr, &self->f.badgeBackgroundColor);
  cairo_fill(cr);
  PangoFontDescription* font = HkSystemFont(self->f.fontSize);
  // Measured with the font it is drawn in, or the centring would be off: a text 12 wide in a pill
  // 26 wide starts 7 in from the pill's left edge.
  const HkSize size = HkMeasureText(GTK_WIDGET(view), self->f.badgeLabel, font);
  HkDrawText(cr, GTK_WIDGET(view), self->f.badgeLabel, font, self->f.badgeLabelColor,
             HkPoint{pill.x + (pill.width - size.width) / 2, pill.y + (dirty.height - size.height) / 2});
  pango_font_description_free(font);
}

}  // namespace

static void badge_view_setup(BadgeView* self) {
  // Both colours start zeroed, which is fully transparent, so without these values pill and text
  // would be invisible.
  self->f.badgeBackgroundColor = HkColorNamed("systemRedColor");
  self->f.badgeLabelColor = HkColorNamed("whiteColor");
}

static void badge_view_class_setup(BadgeViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(
      object, PROP_COUNT,
      HkUInt64Property("count"));
  g_object_class_install_property(object, PROP_BADGE_LABEL, HkStringProperty("badgeLabel"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

// The new widget carries a floating reference, which the container it is added to takes over.
GtkWidget* BadgeView::initWithFrame(HkRect frame) {
  auto* self = BADGE_VIEW(g_object_new(HK_TYPE_BADGE_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void BadgeView::setCount(uint64_t count) {
  f.count = count;
  // Only the text is capped: after setCount(250) the count still reads 250 while the label is
  // "99+".
  f.badgeLabel = count < 100 ? std::to_string(count) : "99+";
  parent_instance.setNeedsDisplay();
}

void BadgeView::setBadgeLabel(const std::string& label) {
  f.badgeLabel = label;
  parent_instance.setNeedsDisplay();
}

// The first limit the count stays under wins: in a view 40 wide, 9 gives a pill of 26, 10 gives 34
// and 99 the full 40. A count of 0 gets the one-digit width here; it is draw_rect that leaves it
// out.
HkRect BadgeView::pillRect(uint64_t count, const HkRect& d) {
  // The width steps at 10 and 99, the text at 100.
  if (count < 10) return HkRect{0, 0, d.width * 0.65, d.height};
  if (count < 99) return HkRect{0, 0, d.width * 0.85, d.height};
  return d;
}
