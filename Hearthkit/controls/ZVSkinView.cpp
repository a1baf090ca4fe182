#include "Hearthkit/controls/ZVSkinView.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"

struct ZVSkinViewClass {
  HkViewClass parent_class;
};

namespace {
enum { PROP_0, PROP_BACKGROUND_COLOR };
GtkBuildableIface* g_parent_buildable = nullptr;
void buildable_init(GtkBuildableIface* iface);
}  // namespace

G_DEFINE_TYPE_WITH_CODE(ZVSkinView, zv_skin_view, HK_TYPE_VIEW,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE, buildable_init))

namespace {

// A view from an interface file starts clear unless the file gave it a colour.
void parser_finished(GtkBuildable* buildable, GtkBuilder* builder) {
  if (g_parent_buildable->parser_finished != nullptr) g_parent_buildable->parser_finished(buildable, builder);
  ZVSkinView* self = ZV_SKIN_VIEW(buildable);
  if (!self->f.colorSet) self->f.backgroundColor = HkColorNamed("clearColor");
}

void buildable_init(GtkBuildableIface* iface) {
  g_parent_buildable = static_cast<GtkBuildableIface*>(g_type_interface_peek_parent(iface));
  iface->parser_finished = parser_finished;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == PROP_BACKGROUND_COLOR) ZV_SKIN_VIEW(object)->setBackgroundColor(HkColorFromValue(value));
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_BACKGROUND_COLOR) HkColorToValue(value, ZV_SKIN_VIEW(object)->backgroundColor());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  const auto& color = ZV_SKIN_VIEW(view)->f.backgroundColor;
  if (!color) return;  // no colour, nothing drawn
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cr, &*color);
  cairo_rectangle(cr, dirty.x, dirty.y, dirty.width, dirty.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

void finalize(GObject* object) {
  ZV_SKIN_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(zv_skin_view_parent_class)->finalize(object);
}

}  // namespace

static void zv_skin_view_init(ZVSkinView* self) { new (&self->f) ZVSkinView::Fields(); }

static void zv_skin_view_class_init(ZVSkinViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVSkinView::initWithFrame(HkRect frame) {
  auto* self = ZV_SKIN_VIEW(g_object_new(HK_TYPE_ZV_SKIN_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ZVSkinView::setBackgroundColor(const std::optional<GdkRGBA>& color) {
  f.backgroundColor = color;
  f.colorSet = true;
  parent_instance.setNeedsDisplay();
}
