#include "Hearthkit/controls/FlatButton.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct FlatButtonClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(FlatButton, flat_button, HK_TYPE_VIEW)

namespace {

enum {
  PROP_0,
  PROP_MOMENTARY,
  PROP_ON_ANIMATION_DURATION,
  PROP_OFF_ANIMATION_DURATION,
  PROP_GLOW_RADIUS,
  PROP_GLOW_OPACITY,
  PROP_CORNER_RADIUS,
  PROP_BORDER_WIDTH,
  PROP_COLOR_FIRST,  // the eight colours follow in kColors order
  PROP_TITLE = PROP_COLOR_FIRST + 8,
  PROP_FONT,
  PROP_IMAGE,
  PROP_ALTERNATE_IMAGE,
  PROP_IMAGE_POSITION,
  PROP_STATE,
  PROP_ENABLED,
};

guint g_action_signal = 0;

struct ColorSlot {
  const char* name;
  GdkRGBA FlatButton::Fields::*field;
  const char* defaultName;
};
const ColorSlot kColors[] = {
    {"borderColor", &FlatButton::Fields::borderColor, "darkGrayColor"},
    {"activeBorderColor", &FlatButton::Fields::activeBorderColor, "whiteColor"},
    {"buttonColor", &FlatButton::Fields::buttonColor, "darkGrayColor"},
    {"activeButtonColor", &FlatButton::Fields::activeButtonColor, "whiteColor"},
    {"iconColor", &FlatButton::Fields::iconColor, "grayColor"},
    {"activeIconColor", &FlatButton::Fields::activeIconColor, "blackColor"},
    {"textColor", &FlatButton::Fields::textColor, "grayColor"},
    {"activeTextColor", &FlatButton::Fields::activeTextColor, "grayColor"},
};

const GdkRGBA kClear{0, 0, 0, 0};

// Animates a layer's colour to the target unless it already has it.
void animateLayerColor(HkLayer& layer, const GdkRGBA& target, const std::string& key, double duration) {
  const std::optional<GdkRGBA> current = layer.colorForKey(key);
  if (current && HkColorEqual(*current, target)) return;
  HkBasicAnimation a;
  a.keyPath = key;
  a.fromValue = current;
  a.toValue = target;
  a.timing.duration = duration;
  a.removedOnCompletion = false;
  layer.addAnimation(a, key);
  layer.setColorForKey(key, target);
}

gboolean tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
  FlatButton* self = FLAT_BUTTON(widget);
  gtk_widget_queue_draw(widget);
  if (self->f.layer->animating(HkClock::now())) return G_SOURCE_CONTINUE;
  self->f.tick = 0;
  return G_SOURCE_REMOVE;
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  FlatButton* self = FLAT_BUTTON(view);
  const HkRect b = view->bounds();
  cairo_save(cr);
  // The layers are laid out top-down.
  cairo_translate(cr, 0, b.height);
  cairo_scale(cr, 1, -1);
  self->f.layer->frame = HkRect{0, 0, b.width, b.height};
  cairo_push_group(cr);
  self->f.layer->render(cr, GTK_WIDGET(view), HkClock::now());
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, self->f.alphaValue);
  cairo_restore(cr);
}

void size_allocate(GtkWidget* widget, GtkAllocation* alloc) {
  GTK_WIDGET_CLASS(flat_button_parent_class)->size_allocate(widget, alloc);
  FLAT_BUTTON(widget)->positionTitleAndImage();  // the layout pass and frame changes
}

gboolean button_press(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  FLAT_BUTTON(widget)->mouseDown();
  return TRUE;
}
gboolean button_release(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1) return FALSE;
  FLAT_BUTTON(widget)->mouseUp();
  return TRUE;
}
gboolean enter_notify(GtkWidget* widget, GdkEventCrossing*) {
  FLAT_BUTTON(widget)->mouseEntered();
  return FALSE;
}
gboolean leave_notify(GtkWidget* widget, GdkEventCrossing*) {
  FLAT_BUTTON(widget)->mouseExited();
  return FALSE;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  FlatButton* self = FLAT_BUTTON(object);
  if (id >= PROP_COLOR_FIRST && id < PROP_COLOR_FIRST + 8) {
    if (auto c = HkColorFromValue(value)) self->setColor(kColors[id - PROP_COLOR_FIRST].name, *c);
    return;
  }
  switch (id) {
    case PROP_MOMENTARY: self->setMomentary(g_value_get_boolean(value)); break;
    case PROP_ON_ANIMATION_DURATION: self->f.onAnimationDuration = g_value_get_double(value); break;
    case PROP_OFF_ANIMATION_DURATION: self->f.offAnimationDuration = g_value_get_double(value); break;
    case PROP_GLOW_RADIUS: self->setGlowRadius(g_value_get_double(value)); break;
    case PROP_GLOW_OPACITY: self->setGlowOpacity(g_value_get_float(value)); break;
    case PROP_CORNER_RADIUS: self->setCornerRadius(g_value_get_double(value)); break;
    case PROP_BORDER_WIDTH: self->setBorderWidth(g_value_get_double(value)); break;
    case PROP_TITLE: {
      const char* t = g_value_get_string(value);
      self->setTitle(t != nullptr ? t : "");
      break;
    }
    case PROP_FONT: {
      const char* t = g_value_get_string(value);
      PangoFontDescription* font = t != nullptr ? pango_font_description_from_string(t) : nullptr;
      self->setFont(font);
      if (font != nullptr) pango_font_description_free(font);
      break;
    }
    case PROP_IMAGE: self->setImage(GDK_PIXBUF(g_value_get_object(value))); break;
    case PROP_ALTERNATE_IMAGE: self->setAlternateImage(GDK_PIXBUF(g_value_get_object(value))); break;
    case PROP_IMAGE_POSITION: self->setImagePosition(g_value_get_int(value)); break;
    case PROP_STATE: self->f.state = g_value_get_int(value); break;  // as the base stores it
    case PROP_ENABLED: self->setEnabled(g_value_get_boolean(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  FlatButton* self = FLAT_BUTTON(object);
  if (id >= PROP_COLOR_FIRST && id < PROP_COLOR_FIRST + 8) {
    HkColorToValue(value, self->f.*(kColors[id - PROP_COLOR_FIRST].field));
    return;
  }
  switch (id) {
    case PROP_MOMENTARY: g_value_set_boolean(value, self->f.momentary); break;
    case PROP_ON_ANIMATION_DURATION: g_value_set_double(value, self->f.onAnimationDuration); break;
    case PROP_OFF_ANIMATION_DURATION: g_value_set_double(value, self->f.offAnimationDuration); break;
    case PROP_GLOW_RADIUS: g_value_set_double(value, self->f.glowRadius); break;
    case PROP_GLOW_OPACITY: g_value_set_float(value, self->f.glowOpacity); break;
    case PROP_CORNER_RADIUS: g_value_set_double(value, self->f.cornerRadius); break;
    case PROP_BORDER_WIDTH: g_value_set_double(value, self->f.borderWidth); break;
    case PROP_TITLE: g_value_set_string(value, self->f.title.c_str()); break;
    case PROP_FONT: {
      gchar* text = self->f.font != nullptr ? pango_font_description_to_string(self->f.font) : nullptr;
      g_value_take_string(value, text);
      break;
    }
    case PROP_IMAGE: g_value_set_object(value, self->f.image); break;
    case PROP_ALTERNATE_IMAGE: g_value_set_object(value, self->f.alternateImage); break;
    case PROP_IMAGE_POSITION: g_value_set_int(value, self->f.imagePosition); break;
    case PROP_STATE: g_value_set_int(value, self->f.state); break;
    case PROP_ENABLED: g_value_set_boolean(value, self->isEnabled()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void finalize(GObject* object) {
  FlatButton* self = FLAT_BUTTON(object);
  if (self->f.font != nullptr) pango_font_description_free(self->f.font);
  if (self->f.image != nullptr) g_object_unref(self->f.image);
  if (self->f.alternateImage != nullptr) g_object_unref(self->f.alternateImage);
  self->f.~Fields();
  G_OBJECT_CLASS(flat_button_parent_class)->finalize(object);
}

// The layer tree, once per button (both ways of making one).
void setup(FlatButton* self) {
  auto& f = self->f;
  f.layer->masksToBounds = false;
  f.containerLayer->masksToBounds = false;
  f.layer->cornerRadius = 4;
  f.layer->borderWidth = 1;
  f.iconLayer->masksToBounds = true;
  f.alternateIconLayer->masksToBounds = true;
  f.containerLayer->shadowOffset = HkPoint{0, 0};
  f.containerLayer->setColorForKey("shadowColor", kClear);
  const HkRect b = self->parent_instance.bounds();
  f.containerLayer->frame = HkRect{0, 0, b.width, b.height};  // never changed again
  f.containerLayer->addSublayer(f.iconLayer);
  f.containerLayer->addSublayer(f.alternateIconLayer);
  f.containerLayer->addSublayer(f.titleLayer);
  f.layer->addSublayer(f.containerLayer);
  self->setupTitle();
  self->setupImage();
}

}  // namespace

static void flat_button_init(FlatButton* self) {
  new (&self->f) FlatButton::Fields();
  auto& f = self->f;
  for (const ColorSlot& c : kColors) f.*(c.field) = HkColorNamed(c.defaultName);
  f.font = HkSystemFont(13);
  f.layer = std::make_shared<HkLayer>();
  f.containerLayer = std::make_shared<HkLayer>();
  f.iconLayer = std::make_shared<HkLayer>();
  f.alternateIconLayer = std::make_shared<HkLayer>();
  f.titleLayer = std::make_shared<HkLayer>();
  setup(self);
}

static void flat_button_class_init(FlatButtonClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object, PROP_MOMENTARY, HkBoolProperty("momentary"));
  g_object_class_install_property(object, PROP_ON_ANIMATION_DURATION, HkDoubleProperty("onAnimationDuration"));
  g_object_class_install_property(object, PROP_OFF_ANIMATION_DURATION, HkDoubleProperty("offAnimationDuration"));
  g_object_class_install_property(object, PROP_GLOW_RADIUS, HkDoubleProperty("glowRadius"));
  g_object_class_install_property(
      object, PROP_GLOW_OPACITY, g_param_spec_float("glowOpacity", "glowOpacity", "glowOpacity", -G_MAXFLOAT, G_MAXFLOAT, 0, flags));
  g_object_class_install_property(object, PROP_CORNER_RADIUS, HkDoubleProperty("cornerRadius"));
  g_object_class_install_property(object, PROP_BORDER_WIDTH, HkDoubleProperty("borderWidth"));
  for (guint i = 0; i < 8; ++i) g_object_class_install_property(object, PROP_COLOR_FIRST + i, HkColorProperty(kColors[i].name));
  g_object_class_install_property(object, PROP_TITLE, HkStringProperty("title"));
  g_object_class_install_property(object, PROP_FONT, HkStringProperty("font"));
  g_object_class_install_property(object, PROP_IMAGE,
                                  HkObjectProperty("image"));
  g_object_class_install_property(
      object, PROP_ALTERNATE_IMAGE,
      HkObjectProperty("alternateImage"));
  g_object_class_install_property(object, PROP_IMAGE_POSITION,
                                  g_param_spec_int("imagePosition", "imagePosition", "imagePosition", 0, 7,
                                                   FlatButtonImageLeft, flags));
  g_object_class_install_property(object, PROP_STATE,
                                  g_param_spec_int("state", "state", "state", G_MININT, G_MAXINT, 0, flags));
  g_object_class_install_property(object, PROP_ENABLED, HkBoolProperty("enabled"));
  // The target/action: sent with the button at a release that completes a press.
  g_action_signal = g_signal_new("action", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                 nullptr, G_TYPE_NONE, 0);
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->size_allocate = size_allocate;
  widget->button_press_event = button_press;
  widget->button_release_event = button_release;
  widget->enter_notify_event = enter_notify;
  widget->leave_notify_event = leave_notify;
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* FlatButton::initWithFrame(HkRect frame) {
  auto* self = FLAT_BUTTON(g_object_new(HK_TYPE_FLAT_BUTTON, nullptr));
  self->parent_instance.setFrame(frame);
  self->f.containerLayer->frame = HkRect{0, 0, frame.width, frame.height};
  return GTK_WIDGET(self);
}

void FlatButton::setOn(bool on) {
  const int wanted = on ? 1 : 0;
  if (f.state == wanted) return;
  f.state = wanted;
  animateColor(on);
}

void FlatButton::removeAnimations() {
  f.layer->removeAllAnimations();
  for (const auto& s : f.layer->sublayers) s->removeAllAnimations();
}

void FlatButton::animateColor(bool on) {
  removeAnimations();
  const double d = on ? f.onAnimationDuration : f.offAnimationDuration;
  animateLayerColor(*f.layer, on ? f.activeButtonColor : f.buttonColor, "backgroundColor", d);
  animateLayerColor(*f.layer, on ? f.activeBorderColor : f.borderColor, "borderColor", d);
  f.titleLayer->setColorForKey("foregroundColor", on ? f.activeTextColor : f.textColor);
  if (f.alternateImage != nullptr) {
    animateLayerColor(*f.iconLayer, on ? kClear : f.iconColor, "backgroundColor", d);
    animateLayerColor(*f.alternateIconLayer, on ? f.activeIconColor : kClear, "backgroundColor", d);
  } else {
    animateLayerColor(*f.iconLayer, on ? f.activeIconColor : f.iconColor, "backgroundColor", d);
  }
  if (f.glowRadius > 0 && f.glowOpacity > 0)
    animateLayerColor(*f.containerLayer, on ? f.activeIconColor : kClear, "shadowColor", d);
  if (f.tick == 0 && f.layer->animating(HkClock::now()))
    f.tick = gtk_widget_add_tick_callback(GTK_WIDGET(this), tick, nullptr, nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void FlatButton::setupTitle() {
  if (f.font == nullptr) return;
  f.titleLayer->string = f.title;
  f.titleLayer->setFont(f.font);
  positionTitleAndImage();
}

void FlatButton::setupImage() {
  if (f.image == nullptr) return;
  const HkRect rect{0, 0, static_cast<double>(gdk_pixbuf_get_width(f.image)),
                    static_cast<double>(gdk_pixbuf_get_height(f.image))};
  f.iconLayer->frame = rect;
  f.iconLayer->setMask(f.image, rect);
  if (f.alternateImage != nullptr) {
    const HkRect alt{0, 0, static_cast<double>(gdk_pixbuf_get_width(f.alternateImage)),
                     static_cast<double>(gdk_pixbuf_get_height(f.alternateImage))};
    f.alternateIconLayer->frame = alt;
    f.alternateIconLayer->setMask(f.alternateImage, alt);
  }
  positionTitleAndImage();
}

FlatButton::Layout FlatButton::layoutFor(HkSize b, HkSize icon, HkSize title, int position, HkPoint iconOrigin) {
  auto R = [](double x) { return std::round(x); };  // halves away from zero
  const double W = b.width, H = b.height, iw = icon.width, ih = icon.height, tw = title.width, th = title.height;
  const double hs = R((W - (iw + tw)) / 3), vs = R((H - (ih + th)) / 3);
  HkPoint io = iconOrigin, to;
  switch (position) {
    case FlatButtonImageLeft: io = {hs, R((H - ih) / 2)}; to = {W - tw - 6, R((H - th) / 2)}; break;
    case FlatButtonImageRight: io = {W - iw - hs, R((H - ih) / 2)}; to = {2, R((H - th) / 2)}; break;
    case FlatButtonImageBelow: io = {R((W - iw) / 2), H - vs - ih}; to = {R((W - tw) / 2), 2}; break;
    case FlatButtonImageAbove: io = {R((W - iw) / 2), vs}; to = {R((W - tw) / 2), H - th - 2}; break;
    default: to = {R((W - tw) / 2), R((H - th) / 2)}; break;
  }
  return Layout{HkRect{io.x, io.y, iw, ih}, HkRect{to.x, to.y, tw, th}};
}

void FlatButton::positionTitleAndImage() {
  const HkRect b = parent_instance.bounds();
  const HkSize title = HkMeasureText(GTK_WIDGET(this), f.title, f.font);
  const HkRect& icon = f.iconLayer->frame;
  const Layout l = layoutFor(HkSize{b.width, b.height}, HkSize{icon.width, icon.height}, title, f.imagePosition,
                             HkPoint{icon.x, icon.y});
  f.iconLayer->frame = l.icon;
  f.alternateIconLayer->frame = l.icon;  // the alternate takes the primary's size
  f.titleLayer->frame = l.title;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void FlatButton::setMomentary(bool on) {
  f.momentary = on;
  animateColor(isOn());
}

void FlatButton::setGlowRadius(double radius) {
  f.glowRadius = radius;
  f.containerLayer->shadowRadius = radius;
  animateColor(isOn());
}

void FlatButton::setGlowOpacity(float opacity) {
  f.glowOpacity = opacity;
  f.containerLayer->shadowOpacity = opacity;
  animateColor(isOn());
}

void FlatButton::setCornerRadius(double radius) {
  f.cornerRadius = radius;
  f.layer->cornerRadius = radius;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void FlatButton::setBorderWidth(double width) {
  f.borderWidth = width;
  f.layer->borderWidth = width;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void FlatButton::setColor(const std::string& name, const GdkRGBA& color) {
  for (const ColorSlot& c : kColors)
    if (name == c.name) {
      f.*(c.field) = color;
      animateColor(isOn());
      return;
    }
}

std::optional<GdkRGBA> FlatButton::color(const std::string& name) const {
  for (const ColorSlot& c : kColors)
    if (name == c.name) return f.*(c.field);
  return std::nullopt;
}

void FlatButton::setTitle(const std::string& title) {
  f.title = title;
  setupTitle();
}

void FlatButton::setFont(const PangoFontDescription* font) {
  if (f.font != nullptr) pango_font_description_free(f.font);
  f.font = font != nullptr ? pango_font_description_copy(font) : nullptr;
  setupTitle();
}

void FlatButton::setImage(GdkPixbuf* image) {
  if (image != nullptr) g_object_ref(image);
  if (f.image != nullptr) g_object_unref(f.image);
  f.image = image;
  setupImage();
}

void FlatButton::setAlternateImage(GdkPixbuf* image) {
  if (image != nullptr) g_object_ref(image);
  if (f.alternateImage != nullptr) g_object_unref(f.alternateImage);
  f.alternateImage = image;
  setupImage();
}

void FlatButton::setImagePosition(int position) {
  f.imagePosition = position;
  positionTitleAndImage();
}

void FlatButton::setEnabled(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(this), enabled);
  f.alphaValue = enabled ? 1.0 : 0.5;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

bool FlatButton::isEnabled() const { return gtk_widget_get_sensitive(GTK_WIDGET(const_cast<FlatButton*>(this))); }

void FlatButton::mouseDown() {
  if (!isEnabled()) return;
  f.mouseDown = true;
  setOn(!isOn());
}

void FlatButton::mouseEntered() {
  if (f.mouseDown) setOn(!isOn());
}

void FlatButton::mouseExited() {
  if (f.mouseDown) setOn(!isOn());
  f.mouseDown = false;
}

void FlatButton::mouseUp() {
  if (!f.mouseDown) return;
  f.mouseDown = false;
  if (f.momentary) setOn(!isOn());
  if (g_signal_has_handler_pending(this, g_action_signal, 0, TRUE)) g_signal_emit(this, g_action_signal, 0);
}
