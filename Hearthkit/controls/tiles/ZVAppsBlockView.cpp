/*
 * Draws an application tile with a background layer, an icon and a name, holds an optional tag
 * widget, and turns pointer events into colour states and clicks. Pointer handlers lead to
 * setState, which copies the colours stored for normal, hover or press into the current ones that
 * drawing uses. A colour stored with setColor therefore shows only after the next state change or
 * resetState. While the tile is disabled setState changes nothing. mouseUp decides whether a
 * release is a click and tells the delegate, which is held weakly.
 */
#include "Hearthkit/controls/tiles/ZVAppsBlockView.h"

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"
#include "Hearthkit/controls/small/ImageView.h"

HK_DEFINE_CONTROL_TYPE(ZVAppsBlockView, zv_apps_block_view, HK_TYPE_VIEW, HkViewClass)

namespace {

// GObject reserves id 0, so the real ids start at 1. PROP_COLOR_FIRST must stay last, because the
// colours take the ids from there on: it is 8, so iconBackgroundPressColor at index 2 gets id 10.
enum {
  PROP_0,
  PROP_LAYOUT_STYLE,
  PROP_ENABLE,
  PROP_IS_SELECTED,
  PROP_IS_CUSTOMIZED,
  PROP_LABEL,
  PROP_LABEL_IMAGE,
  PROP_ICON,
  PROP_COLOR_FIRST,  // the colours follow in kColors order
};

// Ties a property name to the member that stores its colour. One table then serves installing,
// reading, writing and lookup by name.
struct ColorSlot {
  const char* name;
  HkOptionalColor ZVAppsBlockView::Fields::*field;
};
// The position in this table is the property id less PROP_COLOR_FIRST. A new row is enough to add
// a colour property.
const ColorSlot kColors[] = {
    {"iconBackgroundColor", &ZVAppsBlockView::Fields::iconBackgroundColor},
    {"iconBackgroundHoverColor", &ZVAppsBlockView::Fields::iconBackgroundHoverColor},
    {"iconBackgroundPressColor", &ZVAppsBlockView::Fields::iconBackgroundPressColor},
    {"labelBackgroundColor", &ZVAppsBlockView::Fields::labelBackgroundColor},
    {"labelBackgroundHoverColor", &ZVAppsBlockView::Fields::labelBackgroundHoverColor},
    {"labelBackgroundPressColor", &ZVAppsBlockView::Fields::labelBackgroundPressColor},
    {"labelColor", &ZVAppsBlockView::Fields::labelColor},
    {"labelHoverColor", &ZVAppsBlockView::Fields::labelHoverColor},
    {"labelPressColor", &ZVAppsBlockView::Fields::labelPressColor},
    {"borderHoverColor", &ZVAppsBlockView::Fields::borderHoverColor},
    {"borderPressColor", &ZVAppsBlockView::Fields::borderPressColor},
};
constexpr guint kColorCount = sizeof kColors / sizeof kColors[0];
constexpr double kFontSize = 18;

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVAppsBlockView* self = ZV_APPS_BLOCK_VIEW(object);
  // Colour ids have no case of their own below, so they are taken out first. The value is only
  // stored, and no redraw follows.
  if (id >= PROP_COLOR_FIRST && id < PROP_COLOR_FIRST + kColorCount) {
    self->setColor(kColors[id - PROP_COLOR_FIRST].name, HkColorFromValue(value));
    return;
  }
  switch (id) {
    case PROP_LAYOUT_STYLE: self->setLayoutStyle(g_value_get_uint64(value)); break;
    case PROP_ENABLE: self->setEnable(g_value_get_boolean(value)); break;
    case PROP_IS_SELECTED: self->setIsSelected(g_value_get_boolean(value)); break;
    case PROP_IS_CUSTOMIZED: self->f.isCustomized = g_value_get_boolean(value); break;
    case PROP_LABEL: {
      // A string property can be set to null, which std::string cannot be built from, so null
      // becomes an empty label.
      const char* t = g_value_get_string(value);
      self->setLabel(t != nullptr ? t : "");
      break;
    }
    case PROP_LABEL_IMAGE: self->setLabelImage(HkImageFromValue(value)); break;
    case PROP_ICON: self->setIcon(HkImageFromValue(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVAppsBlockView* self = ZV_APPS_BLOCK_VIEW(object);
  if (id >= PROP_COLOR_FIRST && id < PROP_COLOR_FIRST + kColorCount) {
    HkColorToValue(value, self->f.*(kColors[id - PROP_COLOR_FIRST].field));
    return;
  }
  switch (id) {
    case PROP_LAYOUT_STYLE: g_value_set_uint64(value, self->f.layoutStyle); break;
    case PROP_ENABLE: g_value_set_boolean(value, self->f.enable); break;
    case PROP_IS_SELECTED: g_value_set_boolean(value, self->f.isSelected); break;
    case PROP_IS_CUSTOMIZED: g_value_set_boolean(value, self->f.isCustomized); break;
    case PROP_LABEL: g_value_set_string(value, self->f.label.c_str()); break;
    case PROP_LABEL_IMAGE: g_value_set_object(value, self->f.labelImage.get()); break;
    case PROP_ICON: g_value_set_object(value, self->f.icon.get()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Draws at the image's own size, one unit to a pixel. x and y are the lower left corner, since the
// view counts y upwards.
void DrawPixbufAt(cairo_t* cr, GdkPixbuf* image, double x, double y) {
  HkDrawImageInRect(cr, image,
                    HkRect{x, y, static_cast<double>(gdk_pixbuf_get_width(image)),
                           static_cast<double>(gdk_pixbuf_get_height(image))});
}

// Width and height of the tile are taken from dirty and its origin is not used, so the layout
// relies on being given the whole tile.
void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  ZVAppsBlockView* self = ZV_APPS_BLOCK_VIEW(view);
  GtkWidget* widget = GTK_WIDGET(view);
  const auto& f = self->f;
  // The layer: background and border (top-down, as layers are laid out).
  cairo_save(cr);
  // Turns the axis over for the layer alone: its y = 0 lands at the top edge and its y = H at the
  // bottom. Without the restore that follows, images and text would be drawn upside down.
  cairo_translate(cr, 0, dirty.height);
  cairo_scale(cr, 1, -1);
  // Set at each drawing, so background and border follow a resize with no code of their own.
  f.layer->frame = HkRect{0, 0, dirty.width, dirty.height};
  f.layer->render(cr, widget, HkClock::now());
  cairo_restore(cr);
  const double W = dirty.width, H = dirty.height;
  // The current text colour is empty after a state whose label colour was never set. The name is
  // then drawn in the named grey.
  const GdkRGBA textColor = f.textColor.value_or(HkColorNamed("grayColor"));
  PangoFontDescription* font = HkSystemFont(kFontSize);
  if (f.layoutStyle == 1) {
    if (f.icon) {
      const double w = gdk_pixbuf_get_width(f.icon.get()), h = gdk_pixbuf_get_height(f.icon.get());
      // Centred across, with its top 45 points below the tile's. A 64 by 64 icon in a tile of 100
      // by 140 goes to x = 18 and y = 140 - 45 - 64 = 31.
      DrawPixbufAt(cr, f.icon.get(), (W - w) / 2, H - 45 - h);
    }
    // A label image takes the place of the text. Either one is centred in the strip of height
    // labelHight at the bottom: with 80 there, an image 20 high starts at y = 30.
    if (f.labelImage) {
      const double w = gdk_pixbuf_get_width(f.labelImage.get()), h = gdk_pixbuf_get_height(f.labelImage.get());
      DrawPixbufAt(cr, f.labelImage.get(), (W - w) / 2, (f.labelHight - h) / 2);
    } else if (!f.label.empty()) {
      const HkSize size = HkMeasureText(widget, f.label, font);
      HkDrawText(cr, widget, f.label, font, textColor, HkPoint{(W - size.width) / 2, (f.labelHight - size.height) / 2});
    }
  } else {
    // The other layout: the icon is scaled into a 48-point square in the middle of the left half,
    // and the name begins at half the width. The label image has no part in it.
    if (f.icon) HkDrawImageInRect(cr, f.icon.get(), HkRect{(W / 2 - 48) / 2, (H - 48) / 2, 48, 48});
    if (!f.label.empty()) {
      const HkSize size = HkMeasureText(widget, f.label, font);
      HkDrawText(cr, widget, f.label, font, textColor, HkPoint{W / 2, (H - size.height) / 2});
    }
  }
  // Both layouts share this font, so a return added above would have to free it too.
  pango_font_description_free(font);
}

void size_allocate(GtkWidget* widget, GtkAllocation* alloc) {
  // The parent class has to take the new allocation first, because the tracking area is installed
  // over the bounds that result from it.
  GTK_WIDGET_CLASS(zv_apps_block_view_parent_class)->size_allocate(widget, alloc);
  ZV_APPS_BLOCK_VIEW(widget)->updateTrackingAreas();
}

// The far edges do not belong to the tile: at a width of 100, x = 99.9 is inside and x = 100 is
// not.
bool Inside(GtkWidget* widget, double x, double y) {
  return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) && y < gtk_widget_get_allocated_height(widget);
}

HkTrackingArea& AreaOf(GtkWidget* widget) { return ZV_APPS_BLOCK_VIEW(widget)->f.trackArea; }
void Track(GtkWidget* widget, HkTrackingArea::Change change, const GdkEvent*) {
  if (change == HkTrackingArea::Change::Entered) ZV_APPS_BLOCK_VIEW(widget)->mouseEntered();
  else ZV_APPS_BLOCK_VIEW(widget)->mouseExited();
}
gboolean button_press(GtkWidget* widget, GdkEventButton* event) {
  // For a double click GTK sends an extra event of its own type besides the two presses. Filtering
  // on the type gives one mouseDown for each real press.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  ZV_APPS_BLOCK_VIEW(widget)->mouseDown();
  return TRUE;
}
gboolean button_release(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1) return FALSE;
  // GTK sends the release to the widget that was pressed even when the pointer has left it, so the
  // position may lie outside or be negative and must be checked.
  ZV_APPS_BLOCK_VIEW(widget)->mouseUp(Inside(widget, event->x, event->y));
  return TRUE;
}

void dispose(GObject* object) {
  ZVAppsBlockView* self = ZV_APPS_BLOCK_VIEW(object);
  // Gives up the reference that setTagView took, before the parent class disposes of the view.
  self->parent_instance.releaseOwnedSubview(&self->f.tagView);
  G_OBJECT_CLASS(zv_apps_block_view_parent_class)->dispose(object);
}

}  // namespace

static void zv_apps_block_view_setup(ZVAppsBlockView* self) {
  auto& f = self->f;
  const GdkRGBA clear = HkColorNamed("clearColor");
  f.iconBackgroundColor = clear;
  f.labelBackgroundColor = clear;
  f.backgroundColor = clear;
  f.textBackgroundColor = clear;
  // The current text colour is set directly and labelColor is left alone. The first state applied
  // therefore replaces this grey with labelColor, even if that is empty.
  f.textColor = HkColorFrom8Bit(128, 128, 128);
  f.borderColor = clear;
  // setState, resetState and drawing use the layer without a check, so it has to exist from here
  // on.
  f.layer = std::make_shared<HkLayer>();
  f.layer->borderWidth = 0;
  f.layer->cornerRadius = 8;
  f.layer->setColorForKey("backgroundColor", f.backgroundColor);
}

static void zv_apps_block_view_class_setup(ZVAppsBlockViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->dispose = dispose;
  g_object_class_install_property(
      object, PROP_LAYOUT_STYLE, HkUInt64Property("layoutStyle", 1));
  g_object_class_install_property(object, PROP_ENABLE, HkBoolProperty("enable"));
  g_object_class_install_property(object, PROP_IS_SELECTED, HkBoolProperty("isSelected"));
  g_object_class_install_property(object, PROP_IS_CUSTOMIZED, HkBoolProperty("isCustomized"));
  g_object_class_install_property(object, PROP_LABEL, HkStringProperty("label"));
  g_object_class_install_property(object, PROP_LABEL_IMAGE,
                                  HkObjectProperty("labelImage"));
  g_object_class_install_property(object, PROP_ICON, HkObjectProperty("icon"));
  // The ids given here must run as set_property and get_property compute them, by index in the
  // table.
  for (guint i = 0; i < kColorCount; ++i)
    g_object_class_install_property(object, PROP_COLOR_FIRST + i, HkColorProperty(kColors[i].name));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->size_allocate = size_allocate;
  HkInstallPointerTracking<AreaOf, Track>(widget);
  widget->button_press_event = button_press;
  widget->button_release_event = button_release;
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVAppsBlockView::initWithFrame(HkRect frame) {
  auto* self = ZV_APPS_BLOCK_VIEW(g_object_new(HK_TYPE_ZV_APPS_BLOCK_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

// State 0 is normal, 1 hover and 2 pressed. Any other value takes the border away and applies the
// current background again.
void ZVAppsBlockView::setState(uint64_t state) {
  // Returns before anything is touched, so a disabled tile keeps the look it had when it was
  // disabled.
  if (!f.enable) return;
  // Cleared for each state, and only hover sets it back to 1. A press while hovering thus loses
  // the border with no step of its own.
  f.layer->borderWidth = 0;
  if (state == 0) {
    f.backgroundColor = f.iconBackgroundColor;
    f.textBackgroundColor = f.labelBackgroundColor;
    f.textColor = f.labelColor;
  } else if (state == 1) {
    f.backgroundColor = f.iconBackgroundHoverColor;
    f.textBackgroundColor = f.labelBackgroundHoverColor;
    f.textColor = f.labelHoverColor;
    f.borderColor = f.borderHoverColor;
    f.layer->borderWidth = 1;
    f.layer->setColorForKey("borderColor", f.borderColor);
  } else if (state == 2) {
    f.backgroundColor = f.iconBackgroundPressColor;
    f.textBackgroundColor = f.labelBackgroundPressColor;
    f.textColor = f.labelPressColor;
  }
  // The colour may be empty, and the layer then has no background at all.
  f.layer->setColorForKey("backgroundColor", f.backgroundColor);
  parent_instance.setNeedsDisplay();
}

// Copies the normal colours itself instead of relying on setState, which does nothing while the
// tile is disabled. This makes it work for a disabled tile too, and after setColor it makes the
// new colours show.
void ZVAppsBlockView::resetState() {
  f.backgroundColor = f.iconBackgroundColor;
  f.textBackgroundColor = f.labelBackgroundColor;
  f.textColor = f.labelColor;
  f.borderColor = f.iconBackgroundColor;
  f.layer->setColorForKey("backgroundColor", f.backgroundColor);
  f.layer->borderWidth = 0;
  parent_instance.setNeedsDisplay();
  setIsSelected(false);
}

void ZVAppsBlockView::setIsSelected(bool on) {
  // The flag is stored even when the tile is disabled, while the colours then stay as they are.
  f.isSelected = on;
  setState(on ? 1 : 0);
}

void ZVAppsBlockView::updateTrackingAreas() {
  // While the tile is disabled, the area installed last stays in place, even through a resize.
  if (!f.enable) return;
  f.trackArea.install(parent_instance.bounds());  // the visible part of the tile
}

// Replaces the tag view, or with null takes the current one out and adds it again at the same
// frame, which makes it the child added last.
void ZVAppsBlockView::setTagView(GtkWidget* image) {
  HkView* view = &parent_instance;
  HkRect frame{};
  bool placed = false;
  // Removing the widget drops the container's reference. The tile's own reference, taken further
  // down when the tag view was set, keeps it alive until it is added again.
  if (f.tagView != nullptr && gtk_widget_get_parent(f.tagView) == GTK_WIDGET(this)) {
    frame = view->frameOf(f.tagView);
    placed = true;
    gtk_container_remove(GTK_CONTAINER(this), f.tagView);
  }
  if (image != nullptr) {
    // The new widget is referenced before the old one is released, so passing the current tag view
    // again does not destroy it.
    g_object_ref_sink(image);
    if (f.tagView != nullptr) g_object_unref(f.tagView);
    f.tagView = image;
    // A frame remembered from the old widget does not pass to the new one, which starts at the
    // origin in its natural size.
    placed = false;
    // A GtkImage plays its animation while it is shown.
    gtk_widget_show(image);
  }
  if (f.tagView == nullptr) return;
  if (!placed) {
    GtkRequisition nat;
    // GTK reports a size of zero for a hidden widget, so this must come after the widget has been
    // shown.
    gtk_widget_get_preferred_size(f.tagView, nullptr, &nat);
    frame = HkRect{0, 0, static_cast<double>(nat.width), static_cast<double>(nat.height)};
  }
  view->addSubview(f.tagView, frame);
}

void ZVAppsBlockView::setLayoutStyle(uint64_t s) {
  f.layoutStyle = s;
  parent_instance.setNeedsDisplay();
}
void ZVAppsBlockView::setLabel(const std::string& label) {
  f.label = label;
  parent_instance.setNeedsDisplay();
}
void ZVAppsBlockView::setLabelImage(HkImage image) {
  f.labelImage = std::move(image);
  parent_instance.setNeedsDisplay();
}
void ZVAppsBlockView::setIcon(HkImage image) {
  f.icon = std::move(image);
  parent_instance.setNeedsDisplay();
}

// Returns false for an unknown name and changes nothing. A known colour is stored without a
// redraw, so follow it with resetState or a state change to see it.
bool ZVAppsBlockView::setColor(const std::string& name, const HkOptionalColor& color) {
  for (const ColorSlot& c : kColors)
    if (name == c.name) {
      f.*(c.field) = color;
      return true;
    }
  return false;
}

// An unknown name and a colour that is not set both give an empty result, so the caller cannot
// tell them apart.
HkOptionalColor ZVAppsBlockView::color(const std::string& name) const {
  for (const ColorSlot& c : kColors)
    if (name == c.name) return f.*(c.field);
  return std::nullopt;
}

void ZVAppsBlockView::mouseEntered() { setIsSelected(true); }
// f.pressed is left as it is: a press that is dragged out and back in before the release still
// counts as a click.
void ZVAppsBlockView::mouseExited() { setIsSelected(false); }

void ZVAppsBlockView::mouseDown() {
  // Recorded even when the tile is disabled. mouseUp tests f.enable itself before it reports a
  // click.
  f.pressed = true;
  setState(2);
}

void ZVAppsBlockView::mouseUp(bool inside) {
  // The flag is read and cleared first, so a release with no press before it, or a second one, is
  // not a click.
  const bool wasPressed = f.pressed;
  f.pressed = false;
  // Done before the delegate is told, so its handler finds the tile in normal colours. isSelected
  // is not changed and stays true while the pointer is over the tile.
  setState(0);
  // A click is a press and a release inside the tile; dragging off cancels it.
  if (!f.enable || !wasPressed || !inside) return;
  // lock keeps the delegate alive during the call and gives null once it is gone. An object that
  // does not implement this tile's interface is passed over.
  if (auto delegate = f.delegate.lock())
    if (auto* d = dynamic_cast<ZVAppsBlockViewDelegate*>(delegate.get())) d->blockViewClicked(this);
}
