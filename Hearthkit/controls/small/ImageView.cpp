/*
 * Shows an image in a view and passes pointer events on to a delegate. The class installs GTK
 * handlers for allocation, buttons and pointer crossing; these call the instance's methods, which
 * lock the weak delegate for the length of one call. Painting is split in two: the fitting
 * function chooses a centred rectangle and the other one fills it, and both can be used without a
 * view.
 */
#include "Hearthkit/controls/small/ImageView.h"

#include <algorithm>

#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"

HK_DEFINE_CONTROL_TYPE(ImageView, image_view, HK_TYPE_VIEW, HkViewClass)

namespace {

enum { PROP_0, PROP_IMAGE };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == PROP_IMAGE) {
    IMAGE_VIEW(object)->setImage(HkImageFromValue(value));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  // The GValue takes its own reference, so the view keeps its image; with no image set the
  // property reads as null.
  if (id == PROP_IMAGE) g_value_set_object(value, IMAGE_VIEW(object)->f.image.get());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  ImageView* self = IMAGE_VIEW(view);
  if (self->f.image) HkDrawImageFitting(cr, self->f.image.get(), view->bounds());
}

void size_allocate(GtkWidget* widget, GtkAllocation* alloc) {
  // The parent handler has to run first: the tracking area is built from the bounds, which would
  // otherwise still describe the old size.
  GTK_WIDGET_CLASS(image_view_parent_class)->size_allocate(widget, alloc);
  IMAGE_VIEW(widget)->updateTrackingAreas();
}

// AreaOf and Report are handed to HkInstallPointerTracking as template arguments: one finds the
// instance's area, the other turns a change into a method call.
HkTrackingArea& AreaOf(GtkWidget* widget) { return IMAGE_VIEW(widget)->f.trackArea; }
void Report(GtkWidget* widget, HkTrackingArea::Change change, const GdkEvent*) {
  if (change == HkTrackingArea::Change::Entered) IMAGE_VIEW(widget)->mouseEntered();
  else IMAGE_VIEW(widget)->mouseExited();
}
// Swallowed: the base handling is not run.
gboolean button_press(GtkWidget*, GdkEventButton* event) { return event->button == 1; }
gboolean button_release(GtkWidget* widget, GdkEventButton* event) {
  // Other buttons return FALSE, so GTK goes on offering the event to the parent widgets.
  if (event->button != 1) return FALSE;
  IMAGE_VIEW(widget)->mouseUp();
  return TRUE;
}

}  // namespace

static void image_view_setup(ImageView*) {}

static void image_view_class_setup(ImageViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(
      object, PROP_IMAGE,
      HkObjectProperty("image"));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->size_allocate = size_allocate;
  HkInstallPointerTracking<AreaOf, Report>(widget);
  widget->button_press_event = button_press;
  widget->button_release_event = button_release;
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ImageView::initWithFrame(HkRect frame) {
  auto* self = IMAGE_VIEW(g_object_new(HK_TYPE_IMAGE_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ImageView::setImage(HkImage image) {
  f.image = std::move(image);
  parent_instance.setNeedsDisplay();
}

void ImageView::updateTrackingAreas() { f.trackArea.install(parent_instance.bounds()); }

void ImageView::mouseUp() {
  // The locked pointer keeps the delegate alive until the call returns, even if its last other
  // owner lets go during it.
  if (auto d = f.delegate.lock()) d->imageViewMouseUp(this);
}
void ImageView::mouseEntered() {
  if (auto d = f.delegate.lock()) d->imageViewMouseEntered(this);
}
void ImageView::mouseExited() {
  if (auto d = f.delegate.lock()) d->imageViewMouseExited(this);
}

void HkDrawImageInRect(cairo_t* cr, GdkPixbuf* image, const HkRect& r) {
  const double pw = gdk_pixbuf_get_width(image), ph = gdk_pixbuf_get_height(image);
  // A zero side would mean a division by zero or a scale of zero, and cairo answers a matrix it
  // can't invert with an error that sticks to the context.
  if (pw <= 0 || ph <= 0 || r.width <= 0 || r.height <= 0) return;
  cairo_save(cr);
  // Upright in the bottom-left context.
  cairo_translate(cr, r.x, r.y + r.height);
  // With the origin at the rectangle's top edge, the negative y scale puts pixel row 0 at the top.
  // An image of 50 x 20 in a rectangle of 100 x 40 is scaled by 2 and -2.
  cairo_scale(cr, r.width / pw, -r.height / ph);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  // The filter belongs to the source pattern, so it can only be set once the pixbuf is the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, pw, ph);
  cairo_fill(cr);
  cairo_restore(cr);
}

void HkDrawImageFitting(cairo_t* cr, GdkPixbuf* image, const HkRect& rect) {
  const double pw = gdk_pixbuf_get_width(image), ph = gdk_pixbuf_get_height(image);
  if (pw <= 0 || ph <= 0) return;
  // The smallest ratio wins, and 1.0 prevents enlarging: an image of 200 x 100 in 100 x 80 gets
  // 0.5, so it is drawn 100 x 50 with 15 free above and below. A rectangle with an empty side
  // gives 0, and HkDrawImageInRect then draws nothing.
  const double s = std::min({1.0, rect.width / pw, rect.height / ph});
  const double w = pw * s, h = ph * s;
  HkDrawImageInRect(cr, image, HkRect{rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h});
}
