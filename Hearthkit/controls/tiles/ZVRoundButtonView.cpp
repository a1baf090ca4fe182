#include "Hearthkit/controls/tiles/ZVRoundButtonView.h"

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

namespace {
enum {
  PROP_0,
  PROP_ENABLED,
  PROP_IS_PRESSED,
  PROP_ATTRIBUTE_STRING_VALUE,
  PROP_DISABLED_COLOR,
  PROP_BACKGROUND_COLOR,
  PROP_BORDER_COLOR,
  PROP_BACKGROUND_COLOR_ON_PRESS,
  PROP_BACKGROUND_COLOR_ON_HOVER,
};
}  // namespace

HK_DEFINE_CONTROL_TYPE_FROM_FILE(ZVRoundButtonView, zv_round_button_view, HK_TYPE_VIEW, HkViewClass)

namespace {

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVRoundButtonView* self = ZV_ROUND_BUTTON_VIEW(object);
  switch (id) {
    case PROP_ENABLED: self->setEnabled(g_value_get_boolean(value)); break;
    case PROP_ATTRIBUTE_STRING_VALUE: {
      const char* markup = g_value_get_string(value);
      if (markup == nullptr) {
        self->clearAttributeStringValue();
        break;
      }
      PangoAttrList* attrs = nullptr;
      char* text = nullptr;
      if (pango_parse_markup(markup, -1, 0, &attrs, &text, nullptr, nullptr)) {
        self->setAttributeStringValue(text, attrs);
        pango_attr_list_unref(attrs);
        g_free(text);
      } else {
        self->setAttributeStringValue(markup, nullptr);  // not markup: the plain text
      }
      break;
    }
    case PROP_DISABLED_COLOR: self->setDisabledColor(HkColorFromValue(value)); break;
    case PROP_BACKGROUND_COLOR: self->setBackgroundColor(HkColorFromValue(value)); break;
    case PROP_BORDER_COLOR: self->setBorderColor(HkColorFromValue(value)); break;
    case PROP_BACKGROUND_COLOR_ON_PRESS: self->setBackgroundColorOnPress(HkColorFromValue(value)); break;
    case PROP_BACKGROUND_COLOR_ON_HOVER: self->setBackgroundColorOnHover(HkColorFromValue(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVRoundButtonView* self = ZV_ROUND_BUTTON_VIEW(object);
  switch (id) {
    case PROP_ENABLED: g_value_set_boolean(value, self->f.enabled); break;
    case PROP_IS_PRESSED: g_value_set_boolean(value, self->f.isPressed); break;
    case PROP_ATTRIBUTE_STRING_VALUE: {
      gchar* escaped = self->f.hasText ? g_markup_escape_text(self->f.text.c_str(), -1) : nullptr;
      g_value_take_string(value, escaped);
      break;
    }
    case PROP_DISABLED_COLOR: HkColorToValue(value, self->f.disabledColor); break;
    case PROP_BACKGROUND_COLOR: HkColorToValue(value, self->f.backgroundColor); break;
    case PROP_BORDER_COLOR: HkColorToValue(value, self->f.borderColor); break;
    case PROP_BACKGROUND_COLOR_ON_PRESS: HkColorToValue(value, self->f.backgroundColorOnPress); break;
    case PROP_BACKGROUND_COLOR_ON_HOVER: HkColorToValue(value, self->f.backgroundColorOnHover); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  ZVRoundButtonView* self = ZV_ROUND_BUTTON_VIEW(view);
  GtkWidget* widget = GTK_WIDGET(view);
  cairo_save(cr);
  cairo_translate(cr, 0, dirty.height);
  cairo_scale(cr, 1, -1);
  self->f.layer->frame = HkRect{0, 0, dirty.width, dirty.height};
  self->f.layer->render(cr, widget, HkClock::now());
  cairo_restore(cr);
  if (!self->f.hasText) return;
  PangoFontDescription* font = HkSystemFont(13);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, self->f.text.c_str());
  pango_layout_set_font_description(layout, font);
  if (self->f.attributes != nullptr) pango_layout_set_attributes(layout, self->f.attributes);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  const double tw = static_cast<double>(logical.width) / PANGO_SCALE, th = static_cast<double>(logical.height) / PANGO_SCALE;
  HkDrawText(cr, widget, self->f.text, font, HkColorNamed("labelColor"),
             HkPoint{dirty.x + (dirty.width - tw) / 2, dirty.y + (dirty.height - th) / 2}, self->f.attributes);
  pango_font_description_free(font);
}

gboolean button_press(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  ZV_ROUND_BUTTON_VIEW(widget)->mouseDown();
  return TRUE;
}
gboolean button_release(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1) return FALSE;
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < gtk_widget_get_allocated_width(widget) &&
                      event->y < gtk_widget_get_allocated_height(widget);
  ZV_ROUND_BUTTON_VIEW(widget)->mouseUp(inside);
  return TRUE;
}

}  // namespace

// The interface file's starting values; the code path changes them after.
static void zv_round_button_view_awake_from_nib(ZVRoundButtonView* self) { self->awakeFromNib(); }

static void zv_round_button_view_setup(ZVRoundButtonView* self) {
  self->f.enabled = true;
  self->f.disabledColor = HkColorNamed("lightGrayColor");
  self->f.layer = std::make_shared<HkLayer>();
}

static void zv_round_button_view_class_setup(ZVRoundButtonViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_ENABLED, HkBoolProperty("enabled"));
  g_object_class_install_property(
      object, PROP_IS_PRESSED,
      g_param_spec_boolean("isPressed", "isPressed", "isPressed", FALSE,
                           static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(object, PROP_ATTRIBUTE_STRING_VALUE, HkStringProperty("attributeStringValue"));
  g_object_class_install_property(object, PROP_DISABLED_COLOR, HkColorProperty("disabledColor"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  g_object_class_install_property(object, PROP_BORDER_COLOR, HkColorProperty("borderColor"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR_ON_PRESS, HkColorProperty("backgroundColorOnPress"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR_ON_HOVER, HkColorProperty("backgroundColorOnHover"));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->button_press_event = button_press;
  widget->button_release_event = button_release;
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVRoundButtonView::initWithFrame(HkRect frame) {
  auto* self = ZV_ROUND_BUTTON_VIEW(g_object_new(HK_TYPE_ZV_ROUND_BUTTON_VIEW, nullptr));
  self->f.enabled = false;
  self->f.disabledColor.reset();
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ZVRoundButtonView::awakeFromNib() {
  f.layer->setColorForKey("borderColor", f.borderColor.value_or(HkColorNamed("clearColor")));
  f.layer->borderWidth = 1;
  f.layer->cornerRadius = 3;
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::setEnabled(bool enabled) {
  if (enabled == f.enabled) return;
  f.enabled = enabled;
  f.layer->setColorForKey("backgroundColor", enabled ? f.backgroundColor : f.disabledColor);
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::setBackgroundColor(const std::optional<GdkRGBA>& color) {
  if (HkColorEqual(color, f.backgroundColor)) return;
  f.backgroundColor = color;
  f.layer->setColorForKey("backgroundColor", f.enabled ? f.backgroundColor : f.disabledColor);
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::setBorderColor(const std::optional<GdkRGBA>& color) {
  if (HkColorEqual(color, f.borderColor)) return;
  f.borderColor = color;
  f.layer->setColorForKey("borderColor", color);
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::setAttributeStringValue(const std::string& text, PangoAttrList* attributes) {
  if (f.attributes != nullptr) pango_attr_list_unref(f.attributes);
  f.attributes = attributes != nullptr ? pango_attr_list_copy(attributes) : nullptr;
  f.text = text;
  f.hasText = true;
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::clearAttributeStringValue() {
  if (f.attributes != nullptr) pango_attr_list_unref(f.attributes);
  f.attributes = nullptr;
  f.text.clear();
  f.hasText = false;
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::setBackgroundColorOnPress(const std::optional<GdkRGBA>& color) {
  f.backgroundColorOnPress = color;
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::setBackgroundColorOnHover(const std::optional<GdkRGBA>& color) {
  f.backgroundColorOnHover = color;
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::mouseDown() {
  f.isPressed = true;
  f.layer->setColorForKey("backgroundColor", f.enabled ? f.backgroundColorOnPress : f.disabledColor);
  parent_instance.setNeedsDisplay();
}

void ZVRoundButtonView::mouseUp(bool inside) {
  const bool wasPressed = f.isPressed;
  f.isPressed = false;
  f.layer->setColorForKey("backgroundColor", f.enabled ? f.backgroundColor : f.disabledColor);
  parent_instance.setNeedsDisplay();
  // A click is a press and a release inside the view; dragging off cancels it.
  if (!f.enabled || !wasPressed || !inside) return;
  if (auto delegate = f.delegate.lock())
    if (auto* d = dynamic_cast<ZVRoundButtonViewDelegate*>(delegate.get())) d->onClick(this);
}
