/*
 * Fills the dirty area with an optional colour and remembers whether that colour was ever set.
 * GtkBuilder applies a file's properties before it calls parser_finished, so a colour from the
 * file arrives through set_property first and the awake step then leaves it alone. A view made in
 * code gets no awake step and stays without a colour until one is set.
 */
#include "Hearthkit/controls/ZVSkinView.h"

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"

namespace {
enum { PROP_0, PROP_BACKGROUND_COLOR };
}  // namespace

HK_DEFINE_CONTROL_TYPE_FROM_FILE(ZVSkinView, zv_skin_view, HK_TYPE_VIEW, HkViewClass)

namespace {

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
  // Source writes the colour's alpha as it is; with the default over operator a clear colour would
  // change nothing. The save and restore keep the operator from reaching later drawing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cr, &*color);
  cairo_rectangle(cr, dirty.x, dirty.y, dirty.width, dirty.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

// A view from an interface file starts clear unless the file gave it a colour.
static void zv_skin_view_awake_from_nib(ZVSkinView* self) {
  if (!self->f.colorSet) self->f.backgroundColor = HkColorNamed("clearColor");
}

static void zv_skin_view_setup(ZVSkinView*) {}

static void zv_skin_view_class_setup(ZVSkinViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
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
  // Set even for an empty colour, so a view told to draw nothing is not turned clear by the awake
  // step.
  f.colorSet = true;
  parent_instance.setNeedsDisplay();
}
