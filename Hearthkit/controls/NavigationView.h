// NavigationView: a SectionView that acts as a tab strip. moveUnderBarTo slides a bar of
// underBarColor, underBarWidth high, along the bottom edge under the chosen button over
// 0.3 s (ease in, ease out), colours the chosen button's title in underBarColor and every
// other button child's title grey, at once, through the labels' Pango attributes. The
// bar is made at the first move, 100 wide at the left edge, in the colour of that
// moment. GType name "NavigationView"; properties "underBarWidth", "underBarColor".
// A button names the move as its action by connecting its "clicked" signal to
// NavigationView_moveUnderBarTo with the navigation view as the data.
#pragma once

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/SectionView.h"

struct HK_EXPORT NavigationView {
  SectionView parent_instance;
  struct Fields {
    double underBarWidth = 2.0;
    GdkRGBA underBarColor{0, 0, 1, 1};
    GtkWidget* bar = nullptr;  // a child once made
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  double underBarWidth() const { return f.underBarWidth; }
  void setUnderBarWidth(double width) { f.underBarWidth = width; }
  GdkRGBA underBarColor() const { return f.underBarColor; }
  void setUnderBarColor(const GdkRGBA& color) { f.underBarColor = color; }
  // The under-bar (a ColorView), nullptr before the first move.
  GtkWidget* bar() const { return f.bar; }
  void moveUnderBarTo(GtkWidget* button);

  static constexpr double kMoveSeconds = 0.3;
};

// The move as a "clicked" handler: data is the navigation view.
extern "C" HK_EXPORT void NavigationView_moveUnderBarTo(GtkWidget* button, gpointer navigationView);

extern "C" HK_EXPORT GType navigation_view_get_type(void);
#define HK_TYPE_NAVIGATION_VIEW (navigation_view_get_type())
#define NAVIGATION_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_NAVIGATION_VIEW, NavigationView))
