/*
 * A GTK container that places its children by explicit frames with a bottom-left origin and can
 * animate those frames. The child records in priv are the source for layout: hk_view_size_allocate
 * reads each child's momentary frame from presentationFrameOf and turns it into GTK's top-down
 * coordinates. Starting an animation stores its timing and adds one tick callback for the view,
 * which queues a new layout on each frame until animating turns false. Drawing is flipped in the
 * same way, so drawRect also works with y upward.
 */
#include "Hearthkit/controls/kit/HkView.h"

#include <algorithm>
#include <cmath>

// What the view knows of one child. frame is the settled position: the end of a plain animation,
// and the resting place of a transient one. from is used only by plain animations, to only by
// transient ones.
struct HkViewChild {
  GtkWidget* widget;
  HkRect frame;
  // A running frame animation, from `from` to `frame`.
  bool moving = false;
  bool transient = false;  // from frame to `to` and back to frame when over
  HkRect from, to;
  HkAnimationTiming timing;
};

struct HkViewPrivate {
  std::vector<HkViewChild> children;
  // Also gives the natural size, and stands in for bounds() until the view has a real allocation.
  HkRect requested;  // the frame asked for (initWithFrame, setFrame)
  int displayRequests = 0;
  guint tick = 0;  // the tick callback while a child moves
};

G_DEFINE_TYPE(HkView, hk_view, GTK_TYPE_CONTAINER)

namespace {

// The result points into the children vector, so it must not be kept across adding or removing a
// child.
HkViewChild* FindChild(HkView* view, GtkWidget* widget) {
  for (HkViewChild& c : view->priv->children)
    if (c.widget == widget) return &c;
  return nullptr;
}

void hk_view_add(GtkContainer* container, GtkWidget* child) {
  HkView* view = HK_VIEW(container);
  HkRect frame{};
  // A child view brings the frame it was given before being added. Other widgets start with an
  // empty frame, laid out as 1 by 1 until setFrameOf is called.
  if (HK_IS_VIEW(child)) frame = HK_VIEW(child)->priv->requested;
  view->addSubview(child, frame);
}

void hk_view_remove(GtkContainer* container, GtkWidget* child) {
  HkView* view = HK_VIEW(container);
  auto& list = view->priv->children;
  auto it = std::find_if(list.begin(), list.end(), [&](const HkViewChild& c) { return c.widget == child; });
  if (it == list.end()) return;
  // Read before unparenting, which may drop the last reference to the child.
  const bool wasVisible = gtk_widget_get_visible(child);
  gtk_widget_unparent(child);
  list.erase(it);
  if (wasVisible) gtk_widget_queue_resize(GTK_WIDGET(container));
}

void hk_view_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
  HkView* view = HK_VIEW(container);
  // The callback may remove children (destruction): walk a copy.
  std::vector<GtkWidget*> widgets = view->subviews();
  for (GtkWidget* w : widgets) callback(w, data);
}

GType hk_view_child_type(GtkContainer*) { return GTK_TYPE_WIDGET; }

void hk_view_realize(GtkWidget* widget) {
  GtkAllocation alloc;
  gtk_widget_get_allocation(widget, &alloc);
  gtk_widget_set_realized(widget, TRUE);
  GdkWindowAttr attrs{};
  attrs.window_type = GDK_WINDOW_CHILD;
  attrs.x = alloc.x;
  attrs.y = alloc.y;
  attrs.width = alloc.width;
  attrs.height = alloc.height;
  attrs.wclass = GDK_INPUT_OUTPUT;
  attrs.visual = gtk_widget_get_visual(widget);
  // Crossing and motion events are asked for here because the handlers of HkInstallPointerTracking
  // depend on them.
  attrs.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK |
                     GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                     GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK;
  GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(widget), &attrs,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  // Registering the window makes GDK's events for it reach this widget.
  gtk_widget_register_window(widget, window);
  gtk_widget_set_window(widget, window);
}

void hk_view_get_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = static_cast<gint>(HK_VIEW(widget)->priv->requested.width);
}

void hk_view_get_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = static_cast<gint>(HK_VIEW(widget)->priv->requested.height);
}

void hk_view_size_allocate(GtkWidget* widget, GtkAllocation* alloc) {
  gtk_widget_set_allocation(widget, alloc);
  if (gtk_widget_get_realized(widget))
    gdk_window_move_resize(gtk_widget_get_window(widget), alloc->x, alloc->y, alloc->width,
                           alloc->height);
  HkView* view = HK_VIEW(widget);
  for (const HkViewChild& c : view->priv->children) {
    GtkRequisition min, nat;
    gtk_widget_get_preferred_size(c.widget, &min, &nat);  // GTK wants it asked first
    const HkRect f = view->presentationFrameOf(c.widget);
    GtkAllocation a;
    a.x = static_cast<int>(std::lround(f.x));
    // Flips y: in a view 100 high, a child at y 10 with height 20 gets a top of 70. The position
    // is relative to this view's own window, so alloc->x and alloc->y are not added.
    a.y = static_cast<int>(std::lround(alloc->height - f.y - f.height));
    // An empty or tiny frame is still given one pixel in each direction.
    a.width = std::max(static_cast<int>(std::lround(f.width)), 1);
    a.height = std::max(static_cast<int>(std::lround(f.height)), 1);
    gtk_widget_size_allocate(c.widget, &a);
  }
}

gboolean hk_view_draw(GtkWidget* widget, cairo_t* cr) {
  HkView* view = HK_VIEW(widget);
  HkViewClass* klass = HK_VIEW_GET_CLASS(view);
  const HkRect bounds = view->bounds();
  if (klass->drawRect != nullptr) {
    cairo_save(cr);
    // Moves the origin to the bottom edge and turns y upward for drawRect. The state is restored
    // before the base class draws the children, which therefore appear upright and on top.
    cairo_translate(cr, 0, bounds.height);
    cairo_scale(cr, 1, -1);
    klass->drawRect(view, cr, bounds);
    cairo_restore(cr);
  }
  return GTK_WIDGET_CLASS(hk_view_parent_class)->draw(widget, cr);
}

// Lays the children out again each frame while one moves.
gboolean hk_view_tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
  HkView* view = HK_VIEW(widget);
  // Queued before the check, so the tick that finds the animation over still causes one last
  // layout at the settled frame.
  gtk_widget_queue_resize(widget);
  if (view->animating()) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE ends the callback; clearing the id lets the next animation add a new
  // one.
  view->priv->tick = 0;
  return G_SOURCE_REMOVE;
}

// priv is freed only here and not at destruction, because destroying a container still walks and
// removes its children through the methods above, which read priv.
void hk_view_finalize(GObject* object) {
  delete HK_VIEW(object)->priv;
  G_OBJECT_CLASS(hk_view_parent_class)->finalize(object);
}

}  // namespace

static void hk_view_init(HkView* self) {
  self->priv = new HkViewPrivate();
  // Matches hk_view_realize, which creates a window of the view's own.
  gtk_widget_set_has_window(GTK_WIDGET(self), TRUE);
}

static void hk_view_class_init(HkViewClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = hk_view_finalize;
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->realize = hk_view_realize;
  widget->get_preferred_width = hk_view_get_preferred_width;
  widget->get_preferred_height = hk_view_get_preferred_height;
  widget->size_allocate = hk_view_size_allocate;
  widget->draw = hk_view_draw;
  GtkContainerClass* container = GTK_CONTAINER_CLASS(klass);
  container->add = hk_view_add;
  container->remove = hk_view_remove;
  container->forall = hk_view_forall;
  container->child_type = hk_view_child_type;
  gtk_container_class_handle_border_width(container);
  klass->drawRect = nullptr;
}

// The returned widget has a floating reference, which a parent takes over when the view is added
// to it.
GtkWidget* HkView::initWithFrame(HkRect frame) {
  auto* view = HK_VIEW(g_object_new(HK_TYPE_VIEW, nullptr));
  view->setFrame(frame);
  return GTK_WIDGET(view);
}

void HkView::addSubview(GtkWidget* child, HkRect frame) {
  // A child that already has a parent is left where it is, and its frame is not changed either.
  if (gtk_widget_get_parent(child) != nullptr) return;
  HkViewChild c{};
  c.widget = child;
  c.frame = frame;
  priv->children.push_back(c);
  gtk_widget_set_parent(child, GTK_WIDGET(this));
}

void HkView::setFrameOf(GtkWidget* child, HkRect frame) {
  HkViewChild* c = FindChild(this, child);
  if (c == nullptr) return;
  c->frame = frame;
  // Setting a frame directly cancels a running animation, so the child goes straight to its new
  // place.
  c->moving = false;
  // Written directly because the child's setFrame would call back into this method.
  if (HK_IS_VIEW(child)) HK_VIEW(child)->priv->requested = frame;
  gtk_widget_queue_resize(GTK_WIDGET(this));
}

void HkView::animateFrameOf(GtkWidget* child, HkRect to, double duration, HkTiming timing) {
  HkViewChild* c = FindChild(this, child);
  if (c == nullptr) return;
  // Must be read before the record is changed. Starting from the frame now shown keeps a child
  // from jumping when a new animation interrupts a running one.
  const HkRect shown = presentationFrameOf(child);
  c->from = shown;
  // The settled frame changes at once, so frameOf reports the target while the child is still on
  // its way.
  c->frame = to;
  if (HK_IS_VIEW(child)) HK_VIEW(child)->priv->requested = to;
  c->timing = HkAnimationTiming{};
  c->timing.beginTime = HkClock::now();
  c->timing.duration = duration;
  c->timing.timing = timing;
  // A duration of 0 or less starts no animation; the next layout puts the child at its target.
  c->moving = duration > 0;
  c->transient = false;
  if (c->moving && priv->tick == 0)
    priv->tick = gtk_widget_add_tick_callback(GTK_WIDGET(this), hk_view_tick, nullptr, nullptr);
  gtk_widget_queue_resize(GTK_WIDGET(this));
}

void HkView::addTransientFrameAnimation(GtkWidget* child, HkRect to, const HkAnimationTiming& timing) {
  HkViewChild* c = FindChild(this, child);
  if (c == nullptr) return;
  c->to = to;
  c->timing = timing;
  // A start time of 0 means now. Other values are kept, so the caller can choose the moment.
  if (c->timing.beginTime == 0) c->timing.beginTime = HkClock::now();
  c->moving = timing.duration > 0;
  c->transient = true;
  if (c->moving && priv->tick == 0)
    priv->tick = gtk_widget_add_tick_callback(GTK_WIDGET(this), hk_view_tick, nullptr, nullptr);
  gtk_widget_queue_resize(GTK_WIDGET(this));
}

// Once the time is up, both kinds of animation give c.frame: the target of a plain one, the
// resting place of a transient one. A widget that is not a child gives an empty rectangle.
HkRect HkView::presentationFrameOf(GtkWidget* child) const {
  for (const HkViewChild& c : priv->children) {
    if (c.widget != child) continue;
    if (!c.moving) return c.frame;
    bool finished = false;
    const double f = c.timing.fractionAt(HkClock::now(), &finished);
    if (c.transient) return finished ? c.frame : HkLerp(c.frame, c.to, f);
    return finished ? c.frame : HkLerp(c.from, c.frame, f);
  }
  return HkRect{};
}

bool HkView::animating() const {
  const double now = HkClock::now();
  for (const HkViewChild& c : priv->children) {
    // moving stays set after an animation has run out, so the timing has to be asked as well.
    if (!c.moving) continue;
    bool finished = false;
    c.timing.fractionAt(now, &finished);
    if (!finished) return true;
  }
  return false;
}

HkRect HkView::frameOf(GtkWidget* child) const {
  for (const HkViewChild& c : priv->children)
    if (c.widget == child) return c.frame;
  return HkRect{};
}

std::vector<GtkWidget*> HkView::subviews() const {
  std::vector<GtkWidget*> out;
  for (const HkViewChild& c : priv->children) out.push_back(c.widget);
  return out;
}

HkRect HkView::bounds() const {
  auto* widget = GTK_WIDGET(const_cast<HkView*>(this));
  // GTK reports 1 by 1 for a widget that has not been allocated yet, so the requested size is used
  // then. One side above 1 is enough: 200 by 1 counts as a real allocation.
  if (gtk_widget_get_allocated_width(widget) > 1 || gtk_widget_get_allocated_height(widget) > 1)
    return HkRect{0, 0, static_cast<double>(gtk_widget_get_allocated_width(widget)),
                  static_cast<double>(gtk_widget_get_allocated_height(widget))};
  return HkRect{0, 0, priv->requested.width, priv->requested.height};
}

HkRect HkView::frame() const {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(const_cast<HkView*>(this)));
  // The parent's record holds the position. Under any other parent, or none, the result is
  // bounds() with its origin at 0.
  if (parent != nullptr && HK_IS_VIEW(parent)) return HK_VIEW(parent)->frameOf(GTK_WIDGET(const_cast<HkView*>(this)));
  return bounds();
}

void HkView::setFrame(HkRect frame) {
  priv->requested = frame;
  GtkWidget* self = GTK_WIDGET(this);
  // The size request takes whole pixels and drops the fraction: 10.7 becomes 10. The exact frame
  // stays in requested.
  gtk_widget_set_size_request(self, static_cast<int>(frame.width), static_cast<int>(frame.height));
  GtkWidget* parent = gtk_widget_get_parent(self);
  // A parent view lays out from its own record, so that has to be updated too.
  if (parent != nullptr && HK_IS_VIEW(parent)) HK_VIEW(parent)->setFrameOf(self, frame);
}

// For a slot that holds its own reference besides the parent's. Removing the child drops the
// parent's reference, and the slot's keeps the child alive until the final unref. The slot is
// cleared first, so code that runs during the removal already finds it empty.
void HkView::releaseOwnedSubview(GtkWidget** slot) {
  GtkWidget* child = *slot;
  if (child == nullptr) return;
  *slot = nullptr;
  if (gtk_widget_get_parent(child) == GTK_WIDGET(this)) gtk_container_remove(GTK_CONTAINER(this), child);
  g_object_unref(child);
}

void HkView::setNeedsDisplay() {
  // Counts the calls, not the draws: GTK may merge several requests into one.
  ++priv->displayRequests;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

int HkView::displayRequests() const { return priv->displayRequests; }
