/*
 * Paints a single optional colour over the area being redrawn, and nothing at all while no colour
 * is set. The colour sits in f and is reached by the "backgroundColor" property or the setter,
 * which compares by value to avoid needless redraws.
 */
#include "Hearthkit/controls/ZVColorView.h"

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"

HK_DEFINE_CONTROL_TYPE(ZVColorView, zv_color_view, HK_TYPE_VIEW, HkViewClass)

namespace {

enum { PROP_0, PROP_BACKGROUND_COLOR };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  // The optional is passed on as it is, so a value without a colour clears the view's colour.
  if (id == PROP_BACKGROUND_COLOR) ZV_COLOR_VIEW(object)->setBackgroundColor(HkColorFromValue(value));
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_BACKGROUND_COLOR) HkColorToValue(value, ZV_COLOR_VIEW(object)->backgroundColor());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  const auto& color = ZV_COLOR_VIEW(view)->f.backgroundColor;
  if (!color) return;
  // Set explicitly so that a half-transparent colour blends with what is below, whatever operator
  // the context had.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gdk_cairo_set_source_rgba(cr, &*color);
  cairo_rectangle(cr, dirty.x, dirty.y, dirty.width, dirty.height);
  cairo_fill(cr);
}

}  // namespace

static void zv_color_view_setup(ZVColorView*) {}

static void zv_color_view_class_setup(ZVColorViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVColorView::initWithFrame(HkRect frame) {
  auto* self = ZV_COLOR_VIEW(g_object_new(HK_TYPE_ZV_COLOR_VIEW, nullptr));
  // Stored directly after construction; a view made through g_object_new alone does not get this
  // white.
  self->f.backgroundColor = HkColorNamed("whiteColor");
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ZVColorView::setBackgroundColor(const std::optional<GdkRGBA>& color) {
  // Compared before the store, since afterwards the two would always be equal.
  const bool changed = !HkColorEqual(color, f.backgroundColor);
  f.backgroundColor = color;
  if (changed) parent_instance.setNeedsDisplay();
}
