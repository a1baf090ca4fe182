#include "Hearthkit/controls/ZVColorView.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"

struct ZVColorViewClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(ZVColorView, zv_color_view, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_BACKGROUND_COLOR };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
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
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gdk_cairo_set_source_rgba(cr, &*color);
  cairo_rectangle(cr, dirty.x, dirty.y, dirty.width, dirty.height);
  cairo_fill(cr);
}

void finalize(GObject* object) {
  ZV_COLOR_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(zv_color_view_parent_class)->finalize(object);
}

}  // namespace

static void zv_color_view_init(ZVColorView* self) { new (&self->f) ZVColorView::Fields(); }

static void zv_color_view_class_init(ZVColorViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVColorView::initWithFrame(HkRect frame) {
  auto* self = ZV_COLOR_VIEW(g_object_new(HK_TYPE_ZV_COLOR_VIEW, nullptr));
  self->f.backgroundColor = HkColorNamed("whiteColor");
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ZVColorView::setBackgroundColor(const std::optional<GdkRGBA>& color) {
  const bool changed = !HkColorEqual(color, f.backgroundColor);
  f.backgroundColor = color;
  if (changed) parent_instance.setNeedsDisplay();
}
