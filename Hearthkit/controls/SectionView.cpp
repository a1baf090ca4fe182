/*
 * Fills the area it is asked to draw and then, if the flag is on, strokes a line one unit thick
 * across it, solid or dashed. Properties and setters write the state in f, and draw_rect reads it
 * afresh at each drawing, so nothing is cached between redraws. The class structure is in the
 * header, so other types can derive from this one.
 */
#include "Hearthkit/controls/SectionView.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"

G_DEFINE_TYPE(SectionView, section_view, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_SEPARATION_LINE_COLOR, PROP_IS_DASH_LINE, PROP_IS_DRAW_SEPARATION_LINE, PROP_BACKGROUND_COLOR };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  SectionView* self = SECTION_VIEW(object);
  switch (id) {
    case PROP_SEPARATION_LINE_COLOR:
      // The field always holds a colour, so a value that carries none leaves the present one in
      // place.
      if (auto c = HkColorFromValue(value)) self->setSeparationLineColor(*c);
      break;
    case PROP_IS_DASH_LINE: self->setIsDashLine(g_value_get_boolean(value)); break;
    case PROP_IS_DRAW_SEPARATION_LINE: self->setIsDrawSeparationLine(g_value_get_boolean(value)); break;
    case PROP_BACKGROUND_COLOR:
      if (auto c = HkColorFromValue(value)) self->setBackgroundColor(*c);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  SectionView* self = SECTION_VIEW(object);
  switch (id) {
    case PROP_SEPARATION_LINE_COLOR: HkColorToValue(value, self->separationLineColor()); break;
    case PROP_IS_DASH_LINE: g_value_set_boolean(value, self->isDashLine()); break;
    case PROP_IS_DRAW_SEPARATION_LINE: g_value_set_boolean(value, self->isDrawSeparationLine()); break;
    case PROP_BACKGROUND_COLOR: HkColorToValue(value, self->backgroundColor()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The area redrawn is the whole view, so the line spans the view's width.
void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  SectionView* self = SECTION_VIEW(view);
  gdk_cairo_set_source_rgba(cr, &self->f.backgroundColor);
  cairo_rectangle(cr, dirty.x, dirty.y, dirty.width, dirty.height);
  cairo_fill(cr);
  // The background is already painted here, so turning the line off still leaves a filled view.
  if (!self->f.isDrawSeparationLine) return;
  gdk_cairo_set_source_rgba(cr, &self->f.separationLineColor);
  cairo_set_line_width(cr, 1);
  if (self->f.isDashLine) {
    // Two units drawn, two skipped, starting with a drawn one.
    const double dashes[] = {2, 2};
    cairo_set_dash(cr, dashes, 2, 0);
  }
  cairo_move_to(cr, 0, 0);
  // separationLineHight is the y of the line's far end, not its thickness: at a width of 300 the
  // line goes from (0, 0) to (300, 1).
  cairo_line_to(cr, dirty.width, self->f.separationLineHight);
  cairo_stroke(cr);
  // Dashes are part of the cairo state, so the context is put back to solid lines for whatever is
  // drawn with it next.
  cairo_set_dash(cr, nullptr, 0, 0);
}

// Ends the lifetime begun by placement new in section_view_init; the parent's finalize follows.
void finalize(GObject* object) {
  SECTION_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(section_view_parent_class)->finalize(object);
}

}  // namespace

static void section_view_init(SectionView* self) {
  // Must come before any field is written, since it sets all of them to their defaults.
  new (&self->f) SectionView::Fields();
  // The named colour is looked up at run time for each instance and replaces the all-zero, fully
  // transparent default.
  self->f.separationLineColor = HkColorNamed("controlHighlightColor");
}

static void section_view_class_init(SectionViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_SEPARATION_LINE_COLOR, HkColorProperty("separationLineColor"));
  g_object_class_install_property(object, PROP_IS_DASH_LINE, HkBoolProperty("isDashLine"));
  g_object_class_install_property(object, PROP_IS_DRAW_SEPARATION_LINE, HkBoolProperty("isDrawSeparationLine"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* SectionView::initWithFrame(HkRect frame) {
  auto* self = SECTION_VIEW(g_object_new(HK_TYPE_SECTION_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

// Stores and asks for a redraw even when the colour is the same as before.
void SectionView::setSeparationLineColor(const GdkRGBA& color) {
  f.separationLineColor = color;
  parent_instance.setNeedsDisplay();
}

void SectionView::setBackgroundColor(const GdkRGBA& color) {
  f.backgroundColor = color;
  parent_instance.setNeedsDisplay();
}
