#include "Hearthkit/controls/sidebar/ZVBadge.h"

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"

HK_DEFINE_CONTROL_TYPE(ZVBadge, zv_badge, HK_TYPE_VIEW, HkViewClass)

namespace {

enum { PROP_0, PROP_LABEL };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == PROP_LABEL) {
    const char* t = g_value_get_string(value);
    ZV_BADGE(object)->setLabel(t != nullptr ? t : "");
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_LABEL) g_value_set_string(value, ZV_BADGE(object)->f.label.c_str());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  const HkRect b = view->bounds();
  HkRoundedRectPath(cr, b, b.width / 2);
  const GdkRGBA red = HkColorNamed("systemRedColor");
  gdk_cairo_set_source_rgba(cr, &red);
  cairo_fill(cr);
}

}  // namespace

static void zv_badge_setup(ZVBadge*) {}

static void zv_badge_class_setup(ZVBadgeClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_LABEL, HkStringProperty("label"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVBadge::initWithLabel(const std::string& label) {
  auto* self = ZV_BADGE(g_object_new(HK_TYPE_ZV_BADGE, nullptr));
  self->parent_instance.setFrame({30, 36, 12, 12});
  self->f.label = label;
  return GTK_WIDGET(self);
}
