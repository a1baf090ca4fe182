/*
 * Paints a bar with slightly rounded corners and centres a title on it. Both colour and title are
 * optional: without a colour a light grey stands in, and without a title only the bar is drawn.
 * draw_rect reads them from f each time, so a new value shows at the next redraw.
 */
#include "Hearthkit/controls/TitleBarView.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct TitleBarViewClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(TitleBarView, title_bar_view, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_BACKGROUND_COLOR, PROP_TITLE };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  TitleBarView* self = TITLE_BAR_VIEW(object);
  switch (id) {
    case PROP_BACKGROUND_COLOR: self->setBackgroundColor(HkColorFromValue(value)); break;
    case PROP_TITLE: {
      const char* text = g_value_get_string(value);
      // A null string becomes no title, which get_property gives back as null; an empty string is
      // stored as such, though both draw nothing.
      self->setTitle(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  TitleBarView* self = TITLE_BAR_VIEW(object);
  switch (id) {
    case PROP_BACKGROUND_COLOR: HkColorToValue(value, self->backgroundColor()); break;
    case PROP_TITLE: g_value_set_string(value, self->f.title ? self->f.title->c_str() : nullptr); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  TitleBarView* self = TITLE_BAR_VIEW(view);
  const HkRect b = view->bounds();
  const GdkRGBA fill = self->f.backgroundColor.value_or(HkColorFrom8Bit(250, 250, 250));
  // A rounded rectangle of radius 1 over the bounds, as the clip and the fill.
  HkRoundedRectPath(cr, b, 1);
  // Clipping also clears the path, so the colour goes on with a paint limited by the clip. The
  // clip stays in force for the title too.
  cairo_clip(cr);
  gdk_cairo_set_source_rgba(cr, &fill);
  cairo_paint(cr);
  // Returns before the font is made, so there is nothing to free on this way out.
  if (!self->f.title || self->f.title->empty()) return;
  PangoFontDescription* font = HkSystemFont(12);
  // Measured with the same font as it is drawn, or the centring would be off. A 60 by 16 text in a
  // 200 by 22 bar starts at ((200 - 60) / 2, (22 - 16) / 2) = (70, 3).
  const HkSize size = HkMeasureText(GTK_WIDGET(view), *self->f.title, font);
  // Centred in the area redrawn, which is the whole bounds.
  HkDrawText(cr, GTK_WIDGET(view), *self->f.title, font, HkColorNamed("whiteColor"),
             HkPoint{(dirty.width - size.width) / 2, (dirty.height - size.height) / 2});
  pango_font_description_free(font);
}

// Destroys the optionals by hand, as GObject knows nothing of C++ members.
void finalize(GObject* object) {
  TITLE_BAR_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(title_bar_view_parent_class)->finalize(object);
}

}  // namespace

// Starts the fields as real C++ objects, both empty, before any property can reach them.
static void title_bar_view_init(TitleBarView* self) { new (&self->f) TitleBarView::Fields(); }

static void title_bar_view_class_init(TitleBarViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  g_object_class_install_property(object, PROP_TITLE, HkStringProperty("title"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* TitleBarView::initWithFrame(HkRect frame) {
  auto* self = TITLE_BAR_VIEW(g_object_new(HK_TYPE_TITLE_BAR_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}
