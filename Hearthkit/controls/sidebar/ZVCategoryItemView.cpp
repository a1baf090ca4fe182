#include "Hearthkit/controls/sidebar/ZVCategoryItemView.h"

#include <cstdio>

#include "Hearthkit/contract/HkBundle.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkMouseDelegates.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"
#include "Hearthkit/controls/small/ImageView.h"

HK_DEFINE_CONTROL_TYPE(ZVCategoryItemView, zv_category_item_view, HK_TYPE_VIEW, HkViewClass)

namespace {

enum { PROP_0, PROP_IS_HOT, PROP_IS_MIN_MODE, PROP_SELECTED, PROP_COUNT, PROP_TITLE, PROP_IMAGE_PATH };

std::string Text(const GValue* value) {
  const char* t = g_value_get_string(value);
  return t != nullptr ? t : "";
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVCategoryItemView* self = ZV_CATEGORY_ITEM_VIEW(object);
  switch (id) {
    case PROP_IS_HOT: self->setIsHot(g_value_get_boolean(value)); break;
    case PROP_IS_MIN_MODE: self->setIsMinMode(g_value_get_boolean(value)); break;
    case PROP_SELECTED: self->setSelected(g_value_get_boolean(value)); break;
    case PROP_COUNT: self->setCount(g_value_get_uint64(value)); break;
    case PROP_TITLE: self->setTitle(Text(value)); break;
    case PROP_IMAGE_PATH: self->setImagePath(Text(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVCategoryItemView* self = ZV_CATEGORY_ITEM_VIEW(object);
  switch (id) {
    case PROP_IS_HOT: g_value_set_boolean(value, self->f.isHot); break;
    case PROP_IS_MIN_MODE: g_value_set_boolean(value, self->f.isMinMode); break;
    case PROP_SELECTED: g_value_set_boolean(value, self->f.selected); break;
    case PROP_COUNT: g_value_set_uint64(value, self->f.count); break;
    case PROP_TITLE: g_value_set_string(value, self->f.title.c_str()); break;
    case PROP_IMAGE_PATH: g_value_set_string(value, self->f.imagePath.c_str()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void DrawImageFile(cairo_t* cr, const std::string& path, const HkRect& rect) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) return;  // an image that cannot be loaded draws nothing
  HkDrawImageInRect(cr, image, rect);
  g_object_unref(image);
}

void FillRounded(cairo_t* cr, const HkRect& rect, double radius, const GdkRGBA& color) {
  HkRoundedRectPath(cr, rect, radius);
  gdk_cairo_set_source_rgba(cr, &color);
  cairo_fill(cr);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  ZVCategoryItemView* self = ZV_CATEGORY_ITEM_VIEW(view);
  GtkWidget* widget = GTK_WIDGET(view);
  const auto& f = self->f;
  if (!f.imagePath.empty())
    DrawImageFile(cr, f.imagePath, f.isMinMode ? HkRect{17, 0, 24, 24} : HkRect{18, 4, 18, 18});
  if (!f.title.empty()) {
    PangoFontDescription* bold = HkSystemFont(12);
    pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
    if (f.selected) {
      HkDrawText(cr, widget, f.title, bold, ZVCategoryItemView::kFontShadow(), HkPoint{46, 4});  // offset (1, -1), no blur
      HkDrawText(cr, widget, f.title, bold, ZVCategoryItemView::kFontSelect(), HkPoint{45, 5});
    } else {
      HkDrawText(cr, widget, f.title, bold, ZVCategoryItemView::kFontNormal(), HkPoint{45, 5});
    }
    pango_font_description_free(bold);
  }
  const GdkRGBA red = HkColorNamed("systemRedColor");
  if (f.count == 0) {
    if (!f.isHot) return;
    const HkRect mark = f.isMinMode ? HkRect{30, 15, 19, 12} : HkRect{115, 8, 19, 12};
    FillRounded(cr, mark, 1, red);
    PangoFontDescription* font = HkSystemFont(8);
    const HkSize size = HkMeasureText(widget, "HOT", font);
    HkDrawText(cr, widget, "HOT", font, HkColorNamed("whiteColor"),
               HkPoint{mark.x + (19 - size.width) / 2, mark.y + (14 - size.height) / 2});
    pango_font_description_free(font);
    return;
  }
  const HkRect count = f.isMinMode ? ZVCategoryItemView::kCountMinBounds : ZVCategoryItemView::kCountBounds;
  const HkRect more = f.isMinMode ? ZVCategoryItemView::kMoreMinBounds : ZVCategoryItemView::kMoreBounds;
  HkRect pill = count;
  std::string text;
  const bool many = f.count >= 100;
  if (many) {
    pill.width = 28;
    text = "99";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(f.count));
    text = buf;
  }
  FillRounded(cr, pill, 8, red);
  // Centred in the unwidened pill, so "99" sits left of the image.
  PangoFontDescription* font = HkSystemFont(12);
  const HkSize size = HkMeasureText(widget, text, font);
  HkDrawText(cr, widget, text, font, ZVCategoryItemView::kCountFontSelect(),
             HkPoint{count.x + (count.width - size.width) / 2, count.y + (count.height - size.height) / 2});
  pango_font_description_free(font);
  if (many) DrawImageFile(cr, HkBundle::mainBundle()->resourcePath() + "/moreTask.png", more);
}

void size_allocate(GtkWidget* widget, GtkAllocation* alloc) {
  GTK_WIDGET_CLASS(zv_category_item_view_parent_class)->size_allocate(widget, alloc);
  ZV_CATEGORY_ITEM_VIEW(widget)->updateTrackingAreas();
}

HkTrackingArea& AreaOf(GtkWidget* widget) { return ZV_CATEGORY_ITEM_VIEW(widget)->f.trackArea; }
void Report(GtkWidget* widget, HkTrackingArea::Change change, const GdkEvent* event) {
  auto delegate = ZV_CATEGORY_ITEM_VIEW(widget)->f.delegate.lock();
  if (!delegate) return;
  if (change == HkTrackingArea::Change::Entered) {
    if (auto* r = dynamic_cast<HkMouseEnteredResponder*>(delegate.get())) r->mouseEntered(widget, event);
  } else if (auto* r = dynamic_cast<HkMouseExitedResponder*>(delegate.get())) {
    r->mouseExited(widget, event);
  }
}

}  // namespace

GdkRGBA ZVCategoryItemView::kFontShadow() { return HkColorFrom8Bit(12, 108, 153); }
GdkRGBA ZVCategoryItemView::kFontSelect() { return HkColorFrom8Bit(255, 255, 255); }
GdkRGBA ZVCategoryItemView::kFontNormal() { return HkColorFrom8Bit(182, 185, 198); }
GdkRGBA ZVCategoryItemView::kCountFontSelect() { return HkColorFrom8Bit(255, 255, 255); }

static void zv_category_item_view_setup(ZVCategoryItemView*) {}

static void zv_category_item_view_class_setup(ZVCategoryItemViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_IS_HOT, HkBoolProperty("isHot"));
  g_object_class_install_property(object, PROP_IS_MIN_MODE, HkBoolProperty("isMinMode"));
  g_object_class_install_property(object, PROP_SELECTED, HkBoolProperty("selected"));
  g_object_class_install_property(object, PROP_COUNT,
                                  HkUInt64Property("count"));
  g_object_class_install_property(object, PROP_TITLE, HkStringProperty("title"));
  g_object_class_install_property(object, PROP_IMAGE_PATH, HkStringProperty("imagePath"));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->size_allocate = size_allocate;
  HkInstallPointerTracking<AreaOf, Report>(widget);
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVCategoryItemView::initWithFrame(HkRect frame) {
  auto* self = ZV_CATEGORY_ITEM_VIEW(g_object_new(HK_TYPE_ZV_CATEGORY_ITEM_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ZVCategoryItemView::updateView(const std::string& imagePath, const std::string& title, bool isMinMode) {
  f.imagePath = imagePath;
  f.title = title;
  f.isMinMode = isMinMode;
  parent_instance.setNeedsDisplay();
}

void ZVCategoryItemView::updateTrackingAreas() {
  // The one area, renewed over the bounds; whether the pointer is inside carries over.
  f.trackArea.install(parent_instance.bounds());
}
