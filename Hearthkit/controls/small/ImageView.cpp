#include "Hearthkit/controls/small/ImageView.h"

#include <algorithm>
#include <new>

struct ImageViewClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(ImageView, image_view, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_IMAGE };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == PROP_IMAGE) {
    auto* pixbuf = GDK_PIXBUF(g_value_get_object(value));
    IMAGE_VIEW(object)->setImage(HkImageAdopt(pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_IMAGE) g_value_set_object(value, IMAGE_VIEW(object)->f.image.get());
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  ImageView* self = IMAGE_VIEW(view);
  if (self->f.image) HkDrawImageFitting(cr, self->f.image.get(), view->bounds());
}

void size_allocate(GtkWidget* widget, GtkAllocation* alloc) {
  GTK_WIDGET_CLASS(image_view_parent_class)->size_allocate(widget, alloc);
  IMAGE_VIEW(widget)->updateTrackingAreas();
}

double Height(GtkWidget* w) { return gtk_widget_get_allocated_height(w); }

void Report(ImageView* self, HkTrackingArea::Change change) {
  if (change == HkTrackingArea::Change::Entered) self->mouseEntered();
  else if (change == HkTrackingArea::Change::Exited) self->mouseExited();
}

gboolean enter_notify(GtkWidget* widget, GdkEventCrossing* event) {
  ImageView* self = IMAGE_VIEW(widget);
  Report(self, self->f.trackArea.pointerAt(event->x, Height(widget) - event->y));
  return TRUE;
}
gboolean motion_notify(GtkWidget* widget, GdkEventMotion* event) {
  ImageView* self = IMAGE_VIEW(widget);
  Report(self, self->f.trackArea.pointerAt(event->x, Height(widget) - event->y));
  return FALSE;
}
gboolean leave_notify(GtkWidget* widget, GdkEventCrossing*) {
  ImageView* self = IMAGE_VIEW(widget);
  Report(self, self->f.trackArea.pointerLeft());
  return TRUE;
}
// Swallowed: the base handling is not run.
gboolean button_press(GtkWidget*, GdkEventButton* event) { return event->button == 1; }
gboolean button_release(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1) return FALSE;
  IMAGE_VIEW(widget)->mouseUp();
  return TRUE;
}

void finalize(GObject* object) {
  IMAGE_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(image_view_parent_class)->finalize(object);
}

}  // namespace

static void image_view_init(ImageView* self) { new (&self->f) ImageView::Fields(); }

static void image_view_class_init(ImageViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(
      object, PROP_IMAGE,
      g_param_spec_object("image", "image", "image", GDK_TYPE_PIXBUF,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->size_allocate = size_allocate;
  widget->enter_notify_event = enter_notify;
  widget->leave_notify_event = leave_notify;
  widget->motion_notify_event = motion_notify;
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
  if (pw <= 0 || ph <= 0 || r.width <= 0 || r.height <= 0) return;
  cairo_save(cr);
  // Upright in the bottom-left context.
  cairo_translate(cr, r.x, r.y + r.height);
  cairo_scale(cr, r.width / pw, -r.height / ph);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, pw, ph);
  cairo_fill(cr);
  cairo_restore(cr);
}

void HkDrawImageFitting(cairo_t* cr, GdkPixbuf* image, const HkRect& rect) {
  const double pw = gdk_pixbuf_get_width(image), ph = gdk_pixbuf_get_height(image);
  if (pw <= 0 || ph <= 0) return;
  const double s = std::min({1.0, rect.width / pw, rect.height / ph});
  const double w = pw * s, h = ph * s;
  HkDrawImageInRect(cr, image, HkRect{rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h});
}
