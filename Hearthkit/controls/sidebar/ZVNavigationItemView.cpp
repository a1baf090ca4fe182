#include "Hearthkit/controls/sidebar/ZVNavigationItemView.h"

#include <algorithm>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

HK_DEFINE_CONTROL_TYPE(ZVNavigationItemView, zv_navigation_item_view, HK_TYPE_VIEW, HkViewClass)

namespace {

enum {
  PROP_0,
  PROP_ITEM_NAME,
  PROP_SEQUENCE,
  PROP_IS_SELECTED,
  PROP_IMAGE,
  PROP_ALTERNATE_IMAGE,
  PROP_SELECTED_COLOR,
  PROP_DESELECTED_COLOR,
};

constexpr double kLabelHeight = 22;
constexpr double kScale = 0.85;

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVNavigationItemView* self = ZV_NAVIGATION_ITEM_VIEW(object);
  switch (id) {
    case PROP_ITEM_NAME: {
      const char* t = g_value_get_string(value);
      self->setItemName(t != nullptr ? t : "");
      break;
    }
    case PROP_SEQUENCE: self->setSequence(g_value_get_int64(value)); break;
    case PROP_IS_SELECTED: self->setIsSelected(g_value_get_boolean(value)); break;
    case PROP_IMAGE: self->setImage(HkImageFromValue(value)); break;
    case PROP_ALTERNATE_IMAGE: self->setAlternateImage(HkImageFromValue(value)); break;
    case PROP_SELECTED_COLOR:
      if (auto c = HkColorFromValue(value)) self->setSelectedColor(*c);
      break;
    case PROP_DESELECTED_COLOR:
      if (auto c = HkColorFromValue(value)) self->setDeSelectedColor(*c);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVNavigationItemView* self = ZV_NAVIGATION_ITEM_VIEW(object);
  switch (id) {
    case PROP_ITEM_NAME: g_value_set_string(value, self->f.itemName.c_str()); break;
    case PROP_SEQUENCE: g_value_set_int64(value, self->f.sequence); break;
    case PROP_IS_SELECTED: g_value_set_boolean(value, self->f.isSelected); break;
    case PROP_IMAGE: g_value_set_object(value, self->f.image.get()); break;
    case PROP_ALTERNATE_IMAGE: g_value_set_object(value, self->f.alternateImage.get()); break;
    case PROP_SELECTED_COLOR: HkColorToValue(value, self->f.selectedColor); break;
    case PROP_DESELECTED_COLOR: HkColorToValue(value, self->f.deSelectedColor); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// When the item gets a parent its icon and name go in; when it leaves one they go out.
void parent_set(GtkWidget* widget, GtkWidget* previous) {
  if (GTK_WIDGET_CLASS(zv_navigation_item_view_parent_class)->parent_set != nullptr)
    GTK_WIDGET_CLASS(zv_navigation_item_view_parent_class)->parent_set(widget, previous);
  ZVNavigationItemView* self = ZV_NAVIGATION_ITEM_VIEW(widget);
  HkView* view = &self->parent_instance;
  if (gtk_widget_get_parent(widget) == nullptr) {
    if (self->f.imageView != nullptr) gtk_container_remove(GTK_CONTAINER(view), GTK_WIDGET(self->f.imageView));
    if (self->f.label != nullptr) gtk_container_remove(GTK_CONTAINER(view), self->f.label);
    return;
  }
  GtkWidget* image = GTK_WIDGET(self->imageView());
  GtkWidget* label = self->labelView();
  const HkRect b = view->frame();
  const HkRect labelFrame{0, 0, b.width, kLabelHeight};
  if (gtk_widget_get_parent(label) == nullptr) view->addSubview(label, labelFrame);
  const HkSize icon = self->f.iconSize;
  const HkRect iconFrame{(b.width - icon.width) / 2, labelFrame.y + labelFrame.height, icon.width, icon.height};
  if (gtk_widget_get_parent(image) == nullptr) view->addSubview(image, iconFrame);
  else view->setFrameOf(image, iconFrame);
  gtk_widget_show(image);
  gtk_widget_show(label);
}

gboolean button_press(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  ZV_NAVIGATION_ITEM_VIEW(widget)->mouseDown();
  return TRUE;
}

void dispose(GObject* object) {
  ZVNavigationItemView* self = ZV_NAVIGATION_ITEM_VIEW(object);
  for (GtkWidget** w : {reinterpret_cast<GtkWidget**>(&self->f.imageView), &self->f.label,
                        reinterpret_cast<GtkWidget**>(&self->f.badge)})
    self->parent_instance.releaseOwnedSubview(w);
  G_OBJECT_CLASS(zv_navigation_item_view_parent_class)->dispose(object);
}

}  // namespace

static void zv_navigation_item_view_setup(ZVNavigationItemView* self) {
  self->f.selectedColor = HkColorFrom8Bit(0, 161, 252);
  self->f.deSelectedColor = HkColorFrom8Bit(148, 148, 148);
}

static void zv_navigation_item_view_class_setup(ZVNavigationItemViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->dispose = dispose;
  g_object_class_install_property(object, PROP_ITEM_NAME, HkStringProperty("itemName"));
  g_object_class_install_property(object, PROP_SEQUENCE,
                                  HkInt64Property("sequence"));
  g_object_class_install_property(object, PROP_IS_SELECTED, HkBoolProperty("isSelected"));
  g_object_class_install_property(object, PROP_IMAGE, HkObjectProperty("image"));
  g_object_class_install_property(
      object, PROP_ALTERNATE_IMAGE,
      HkObjectProperty("alternateImage"));
  g_object_class_install_property(object, PROP_SELECTED_COLOR, HkColorProperty("selectedColor"));
  g_object_class_install_property(object, PROP_DESELECTED_COLOR, HkColorProperty("deSelectedColor"));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->parent_set = parent_set;
  widget->button_press_event = button_press;
}

GtkWidget* ZVNavigationItemView::initWithItemName(const std::string& name) {
  auto* self = ZV_NAVIGATION_ITEM_VIEW(g_object_new(HK_TYPE_ZV_NAVIGATION_ITEM_VIEW, nullptr));
  self->parent_instance.setFrame({0, 0, 70, 60});
  self->f.itemName = name;
  return GTK_WIDGET(self);
}

ImageView* ZVNavigationItemView::imageView() {
  if (f.imageView == nullptr) {
    f.iconSize = HkSize{28, 28};
    f.imageView = IMAGE_VIEW(ImageView::initWithFrame({0, 0, 28, 28}));
    g_object_ref_sink(f.imageView);
  }
  return f.imageView;
}

GtkWidget* ZVNavigationItemView::labelView() {
  if (f.label == nullptr) {
    f.label = gtk_label_new(f.itemName.c_str());
    g_object_ref_sink(f.label);
    gtk_label_set_justify(GTK_LABEL(f.label), GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(GTK_LABEL(f.label), 0.5);
    gtk_widget_set_can_focus(f.label, FALSE);
    PangoAttrList* attrs = pango_attr_list_new();
    PangoFontDescription* font = HkSystemFont(12);
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    pango_font_description_free(font);
    HkSetForeground(attrs, f.deSelectedColor);
    gtk_label_set_attributes(GTK_LABEL(f.label), attrs);
    pango_attr_list_unref(attrs);
  }
  return f.label;
}

void ZVNavigationItemView::setIsSelected(bool selected) {
  f.isSelected = selected;
  // A hidden item only records the state; the next update brings it in line.
  if (!gtk_widget_get_visible(GTK_WIDGET(this))) return;
  update();
  if (selected) playAnimation();
}

void ZVNavigationItemView::update() {
  imageView()->setImage(f.isSelected ? f.alternateImage : f.image);
  if (f.label == nullptr) return;
  // The label keeps the text it was made with; a longer itemName colours no more than it.
  const char* text = gtk_label_get_text(GTK_LABEL(f.label));
  const glong labelChars = g_utf8_strlen(text, -1);
  const glong chars = std::min<glong>(g_utf8_strlen(f.itemName.c_str(), -1), labelChars);
  const guint end = static_cast<guint>(g_utf8_offset_to_pointer(text, chars) - text);
  PangoAttrList* current = gtk_label_get_attributes(GTK_LABEL(f.label));
  PangoAttrList* attrs = current != nullptr ? pango_attr_list_copy(current) : pango_attr_list_new();
  const GdkRGBA color = f.isSelected ? f.selectedColor : f.deSelectedColor;
  auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); };
  PangoAttribute* fg = pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue));
  fg->start_index = 0;
  fg->end_index = end;
  pango_attr_list_change(attrs, fg);
  gtk_label_set_attributes(GTK_LABEL(f.label), attrs);
  pango_attr_list_unref(attrs);
}

void ZVNavigationItemView::playAnimation() {
  GtkWidget* image = GTK_WIDGET(imageView());
  HkView* view = &parent_instance;
  const HkRect frame = view->frameOf(image);
  const double d = frame.width * (1 - kScale) / 2;
  HkAnimationTiming timing;
  timing.beginTime = HkClock::now();
  timing.duration = 0.1;
  timing.autoreverses = true;
  timing.repeatCount = 1.0;
  timing.timing = HkTiming::EaseInEaseOut;
  f.animationKey = kAnimationKey;
  f.animation = timing;
  // Scaled about the icon's centre, removed once over.
  view->addTransientFrameAnimation(image, HkRect{frame.x + d, frame.y + d, frame.width * kScale, frame.height * kScale},
                                   timing);
}

const HkAnimationTiming* ZVNavigationItemView::animationForKey(const std::string& key) const {
  if (key != f.animationKey || f.animationKey.empty()) return nullptr;
  bool finished = false;
  f.animation.fractionAt(HkClock::now(), &finished);
  return finished ? nullptr : &f.animation;
}

void ZVNavigationItemView::setImage(HkImage image) {
  f.image = std::move(image);
  update();
}

void ZVNavigationItemView::setAlternateImage(HkImage image) {
  f.alternateImage = std::move(image);
  update();
}

void ZVNavigationItemView::setSelectedColor(const GdkRGBA& color) {
  f.selectedColor = color;
  update();
}

void ZVNavigationItemView::setDeSelectedColor(const GdkRGBA& color) {
  f.deSelectedColor = color;
  update();
}

void ZVNavigationItemView::setBadge(ZVBadge* badge) {
  if (badge != nullptr) g_object_ref_sink(badge);
  parent_instance.releaseOwnedSubview(reinterpret_cast<GtkWidget**>(&f.badge));
  f.badge = badge;
  if (badge != nullptr) {
    gtk_container_add(GTK_CONTAINER(this), GTK_WIDGET(badge));  // at the frame it was made with
    gtk_widget_show(GTK_WIDGET(badge));
  }
}

void ZVNavigationItemView::mouseDown() {
  if (auto delegate = f.delegate.lock())
    if (auto* d = dynamic_cast<ZVNavigationItemDelegate*>(delegate.get())) d->setSelectedItem(this);
}
