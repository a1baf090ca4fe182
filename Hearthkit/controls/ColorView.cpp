#include "Hearthkit/controls/ColorView.h"

#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"

HK_DEFINE_CONTROL_TYPE(ColorView, color_view, HK_TYPE_VIEW, HkViewClass)

namespace {

enum { PROP_0, PROP_BACKGROUND_COLOR };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == PROP_BACKGROUND_COLOR) {
    if (auto color = HkColorFromValue(value)) COLOR_VIEW(object)->setBackgroundColor(*color);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_BACKGROUND_COLOR) HkColorToValue(value, COLOR_VIEW(object)->backgroundColor());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  const auto& shown = COLOR_VIEW(view)->f.shown;
  if (!shown) return;
  gdk_cairo_set_source_rgba(cr, &*shown);
  cairo_paint(cr);
}

}  // namespace

static void color_view_setup(ColorView*) {}

static void color_view_class_setup(ColorViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ColorView::initWithFrame(HkRect frame) {
  auto* self = COLOR_VIEW(g_object_new(HK_TYPE_COLOR_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ColorView::setBackgroundColor(const GdkRGBA& color) {
  f.backgroundColor = color;
  f.shown = color;  // the layer's background from now on
  parent_instance.setNeedsDisplay();
}
