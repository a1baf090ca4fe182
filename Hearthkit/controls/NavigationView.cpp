/*
 * Moves a coloured bar under a chosen button and recolours the button titles to match.
 * moveUnderBarTo does the work: it finds the button's frame, makes the bar if there is none yet,
 * starts the animation and then repaints the titles. The property setters only store values, so a
 * new width or title colour shows at the next move. The clicked handler at the end is a thin way
 * into the same method.
 */
#include "Hearthkit/controls/NavigationView.h"

#include <new>

#include "Hearthkit/controls/ColorView.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct NavigationViewClass {
  SectionViewClass parent_class;
};

G_DEFINE_TYPE(NavigationView, navigation_view, HK_TYPE_SECTION_VIEW)

namespace {

enum { PROP_0, PROP_UNDER_BAR_WIDTH, PROP_UNDER_BAR_COLOR };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  NavigationView* self = NAVIGATION_VIEW(object);
  switch (id) {
    case PROP_UNDER_BAR_WIDTH: self->setUnderBarWidth(g_value_get_double(value)); break;
    case PROP_UNDER_BAR_COLOR:
      // A value that yields no colour leaves the current one in place.
      if (auto c = HkColorFromValue(value)) self->setUnderBarColor(*c);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  NavigationView* self = NAVIGATION_VIEW(object);
  switch (id) {
    case PROP_UNDER_BAR_WIDTH: g_value_set_double(value, self->underBarWidth()); break;
    case PROP_UNDER_BAR_COLOR: HkColorToValue(value, self->underBarColor()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Adds the foreground colour over the whole title; the label's other attributes stay.
void ColourTitle(GtkWidget* button, const GdkRGBA& color) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  // Buttons whose direct child is not a label, such as one holding an image, are left as they are.
  if (label == nullptr || !GTK_IS_LABEL(label)) return;
  PangoAttrList* old = gtk_label_get_attributes(GTK_LABEL(label));
  // The label owns the list it returns, so a copy is changed and set back. The label takes its own
  // reference, which is why the local one is dropped afterwards.
  PangoAttrList* list = old != nullptr ? pango_attr_list_copy(old) : pango_attr_list_new();
  HkSetForeground(list, color);
  gtk_label_set_attributes(GTK_LABEL(label), list);
  pango_attr_list_unref(list);
}

// The button's frame in the navigation view's coordinates.
HkRect FrameOf(NavigationView* self, GtkWidget* button) {
  HkView* view = &self->parent_instance.parent_instance;
  // A direct child's frame comes from this view's own record of it; the later cases serve buttons
  // placed elsewhere.
  if (gtk_widget_get_parent(button) == GTK_WIDGET(self)) return view->frameOf(button);
  if (HK_IS_VIEW(button)) return HK_VIEW(button)->frame();
  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  // The y of 0 does no harm because the move uses only x and width.
  return HkRect{static_cast<double>(a.x), 0, static_cast<double>(a.width), static_cast<double>(a.height)};
}

void finalize(GObject* object) {
  // Fields was built with placement new in the init function, and GObject frees the instance as
  // raw memory, so the destructor has to be called by hand.
  NAVIGATION_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(navigation_view_parent_class)->finalize(object);
}

}  // namespace

static void navigation_view_init(NavigationView* self) { new (&self->f) NavigationView::Fields(); }

static void navigation_view_class_init(NavigationViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_UNDER_BAR_WIDTH, HkDoubleProperty("underBarWidth"));
  g_object_class_install_property(object, PROP_UNDER_BAR_COLOR, HkColorProperty("underBarColor"));
}

GtkWidget* NavigationView::initWithFrame(HkRect frame) {
  auto* self = NAVIGATION_VIEW(g_object_new(HK_TYPE_NAVIGATION_VIEW, nullptr));
  self->parent_instance.parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void NavigationView::moveUnderBarTo(GtkWidget* button) {
  HkView* view = &parent_instance.parent_instance;
  const HkRect target = FrameOf(this, button);
  const double h = f.underBarWidth;
  // The first move creates the bar at the left edge, so it slides and stretches from there. A
  // later colour change reaches the titles but not the bar.
  if (f.bar == nullptr) {
    f.bar = ColorView::initWithFrame({0, 0, 100, h});
    COLOR_VIEW(f.bar)->setBackgroundColor(f.underBarColor);  // this colour for good
    view->addSubview(f.bar, {0, 0, 100, h});
    gtk_widget_show(f.bar);
  }
  // For a button at x 120 and 80 wide with the default width of 2, the bar heads for {120, 0, 80,
  // 2}; y 0 is the bottom edge.
  view->animateFrameOf(f.bar, {target.x, 0, target.width, h}, kMoveSeconds, HkTiming::EaseInEaseOut);
  ColourTitle(button, f.underBarColor);
  const GdkRGBA grey = HkColorNamed("grayColor");
  // Chosen and unchosen titles are both set on every move, so no record of the previously chosen
  // button is needed.
  for (GtkWidget* child : view->subviews())
    if (child != button && GTK_IS_BUTTON(child)) ColourTitle(child, grey);
}

// The argument order fits g_signal_connect; g_signal_connect_swapped would pass the two the other
// way round.
void NavigationView_moveUnderBarTo(GtkWidget* button, gpointer navigationView) {
  NAVIGATION_VIEW(navigationView)->moveUnderBarTo(button);
}
