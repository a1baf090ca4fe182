/*
 * Paints a flat horizontal bar in two layers: the border colour over the whole bounds, then the
 * background colour over the left part whose width comes from fillFraction(). Values and colours
 * live in f, which named properties, the C++ setters and the interface-file hook all write. The
 * value is clamped only at the moment it is stored, so a range meant to limit it has to be set
 * first. A later change of range leaves the stored value alone, and fillFraction() limits the
 * result again at drawing time.
 */
#include "Hearthkit/controls/ProgressIndicatorWithRoundedRect.h"

#include <cmath>
#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"

struct ProgressIndicatorWithRoundedRectClass {
  HkViewClass parent_class;
};

namespace {

// Id 0 is reserved by GObject, hence PROP_0. The other ids tie the install calls in class_init to
// the two switches below.
enum { PROP_0, PROP_DOUBLE_VALUE, PROP_MIN_VALUE, PROP_MAX_VALUE, PROP_BACKGROUND_COLOR, PROP_BORDER_COLOR };

// The inherited GtkBuildable table, kept so that parser_finished can still call the parent's
// version after this class has replaced the slot.
GtkBuildableIface* g_parent_buildable = nullptr;

void buildable_init(GtkBuildableIface* iface);

}  // namespace

// GtkWidget already implements GtkBuildable; naming the interface again gives this class its own
// table, which buildable_init then changes.
G_DEFINE_TYPE_WITH_CODE(ProgressIndicatorWithRoundedRect, progress_indicator_with_rounded_rect,
                        HK_TYPE_VIEW,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE, buildable_init))

namespace {

using Self = ProgressIndicatorWithRoundedRect;

// The interface file's colours, once the file has been read.
void parser_finished(GtkBuildable* buildable, GtkBuilder* builder) {
  // The slot is optional in GtkBuildable, so the parent may have left it null.
  if (g_parent_buildable->parser_finished != nullptr) g_parent_buildable->parser_finished(buildable, builder);
  Self* self = PROGRESS_INDICATOR_WITH_ROUNDED_RECT(buildable);
  // Runs once the whole file has been parsed, so these two colours replace any that the file gave
  // as properties.
  self->f.backgroundColor = HkColorFrom8Bit(13, 153, 252);
  self->f.borderColor = HkColorFrom8Bit(219, 219, 219);
}

void buildable_init(GtkBuildableIface* iface) {
  g_parent_buildable = static_cast<GtkBuildableIface*>(g_type_interface_peek_parent(iface));
  iface->parser_finished = parser_finished;
}

// Goes through the setters, so clamping applies in the order in which the properties arrive. With
// maxValue still 0, a doubleValue of 50 raises the maximum to 10000 and is kept as 50; a maxValue
// of 100 after that gives a fraction of 0.5.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  Self* self = PROGRESS_INDICATOR_WITH_ROUNDED_RECT(object);
  switch (id) {
    case PROP_DOUBLE_VALUE: self->setDoubleValue(g_value_get_double(value)); break;
    case PROP_MIN_VALUE: self->setMinValue(g_value_get_double(value)); break;
    case PROP_MAX_VALUE: self->setMaxValue(g_value_get_double(value)); break;
    case PROP_BACKGROUND_COLOR: self->setBackGroundColor(HkColorFromValue(value)); break;
    case PROP_BORDER_COLOR: self->setBorderColor(HkColorFromValue(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The border colour has no case here because it is installed as writable only.
void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  Self* self = PROGRESS_INDICATOR_WITH_ROUNDED_RECT(object);
  switch (id) {
    case PROP_DOUBLE_VALUE: g_value_set_double(value, self->doubleValue()); break;
    case PROP_MIN_VALUE: g_value_set_double(value, self->minValue()); break;
    case PROP_MAX_VALUE: g_value_set_double(value, self->maxValue()); break;
    case PROP_BACKGROUND_COLOR: HkColorToValue(value, self->backGroundColor()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void fill(cairo_t* cr, const std::optional<GdkRGBA>& color, double width, double height) {
  if (!color || width <= 0) return;  // an unset colour draws nothing
  gdk_cairo_set_source_rgba(cr, &*color);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
}

// The order matters: the done part must cover the track. A bar 200 wide with 2500 of 10000 fills
// 200 * 0.25 = 50 from the left. The area passed in is ignored and the whole bounds are painted.
void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  Self* self = PROGRESS_INDICATOR_WITH_ROUNDED_RECT(view);
  const HkRect b = view->bounds();
  fill(cr, self->f.borderColor, b.width, b.height);
  fill(cr, self->f.backgroundColor, b.width * self->fillFraction(), b.height);
}

// GObject runs no C++ destructors, so the fields are destroyed by hand, before the parent tears
// down its own part.
void finalize(GObject* object) {
  PROGRESS_INDICATOR_WITH_ROUNDED_RECT(object)->f.~Fields();
  G_OBJECT_CLASS(progress_indicator_with_rounded_rect_parent_class)->finalize(object);
}

}  // namespace

static void progress_indicator_with_rounded_rect_init(ProgressIndicatorWithRoundedRect* self) {
  // Instance memory arrives zeroed with no constructor run; placement new gives the optionals and
  // member defaults a proper start.
  new (&self->f) ProgressIndicatorWithRoundedRect::Fields();  // the interface file's defaults
}

static void progress_indicator_with_rounded_rect_class_init(ProgressIndicatorWithRoundedRectClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_DOUBLE_VALUE, HkDoubleProperty("doubleValue"));
  g_object_class_install_property(object, PROP_MIN_VALUE, HkDoubleProperty("minValue"));
  g_object_class_install_property(object, PROP_MAX_VALUE, HkDoubleProperty("maxValue"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  g_object_class_install_property(object, PROP_BORDER_COLOR, HkColorProperty("borderColor", G_PARAM_WRITABLE));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

// The fields are written directly after g_object_new has run init, so the maximum of 10000
// replaces the 0 set there.
GtkWidget* ProgressIndicatorWithRoundedRect::initWithFrame(HkRect frame) {
  auto* self = PROGRESS_INDICATOR_WITH_ROUNDED_RECT(
      g_object_new(HK_TYPE_PROGRESS_INDICATOR_WITH_ROUNDED_RECT, nullptr));
  self->f.doubleValue = 0;
  self->f.minValue = 0;
  self->f.maxValue = 10000.0;
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ProgressIndicatorWithRoundedRect::setDoubleValue(double value) {
  // Has to come before the clamp: with a maximum of 0, a value of 250 would be cut to 0, whereas
  // now it is stored as 250.
  if (f.maxValue == 0) f.maxValue = 10000;
  // NaN compares false with everything, so without this the result would hang on the argument
  // order of std::max.
  if (std::isnan(value)) value = f.minValue;
  // With a range of 0 to 100, 150 becomes 100 and -5 becomes 0. If minValue lies above maxValue,
  // maxValue wins because it is applied last.
  f.doubleValue = std::min(f.maxValue, std::max(f.minValue, value));
  parent_instance.setNeedsDisplay();
}

void ProgressIndicatorWithRoundedRect::setBackGroundColor(const std::optional<GdkRGBA>& color) {
  if (!HkColorEqual(color, f.backgroundColor)) f.backgroundColor = color;
  parent_instance.setNeedsDisplay();
}

void ProgressIndicatorWithRoundedRect::setBorderColor(const std::optional<GdkRGBA>& color) {
  f.borderColor = color;
  parent_instance.setNeedsDisplay();
}

double ProgressIndicatorWithRoundedRect::fillFraction() const {
  // Written as a negated test so that a NaN maximum also gives 0. minValue takes no part: 50 in a
  // range of 50 to 100 gives 0.5.
  if (!(f.maxValue > 0)) return 0;
  const double fraction = f.doubleValue / f.maxValue;
  if (!(fraction > 0)) return 0;  // also a NaN
  // Needed when the maximum was lowered after the value was stored: 8000 against 4000 gives 2,
  // drawn as a full bar.
  return std::min(fraction, 1.0);
}
