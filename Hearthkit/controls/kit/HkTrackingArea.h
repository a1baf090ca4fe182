// HkTrackingArea: the part of a view that reports the pointer's entry and exit. The
// owner sets its rectangle (in the view's bottom-left coordinates) whenever its tracking
// is updated, which the kit's views do on every allocation, so the area follows the
// bounds. Pointer events on the view's window (crossing and motion) are fed to it; it
// answers whether the pointer has just entered or left the rectangle.
#pragma once

#include <gtk/gtk.h>

#include "Hearthkit/controls/kit/HkGeometry.h"

class HkTrackingArea {
 public:
  enum class Change { None, Entered, Exited };

  HkRect rect() const { return rect_; }
  bool installed() const { return installed_; }
  bool inside() const { return inside_; }
  // Installs the area over rect (a new area: whether the pointer is inside is known at
  // the next event).
  void install(const HkRect& rect) {
    rect_ = rect;
    installed_ = true;
  }
  void remove() {
    installed_ = false;
    inside_ = false;
  }

  // The pointer is over the view's window at (x, y).
  Change pointerAt(double x, double y) { return setInside(installed_ && contains(x, y)); }
  // The pointer has left the view's window.
  Change pointerLeft() { return setInside(false); }

 private:
  bool contains(double x, double y) const {
    return x >= rect_.x && x < rect_.maxX() && y >= rect_.y && y < rect_.maxY();
  }
  Change setInside(bool now) {
    if (now == inside_) return Change::None;
    inside_ = now;
    return now ? Change::Entered : Change::Exited;
  }

  HkRect rect_;
  bool installed_ = false;
  bool inside_ = false;
};

// Installs a widget class's crossing and motion handlers: they feed the area that Area
// answers for the widget and pass each entry and exit to Report with the event. The
// events go on to the base handling.
template <HkTrackingArea& (*Area)(GtkWidget*), void (*Report)(GtkWidget*, HkTrackingArea::Change, const GdkEvent*)>
void HkInstallPointerTracking(GtkWidgetClass* klass) {
  static constexpr auto report = [](GtkWidget* w, HkTrackingArea::Change change, const void* event) {
    if (change != HkTrackingArea::Change::None) Report(w, change, static_cast<const GdkEvent*>(event));
  };
  klass->enter_notify_event = [](GtkWidget* w, GdkEventCrossing* e) -> gboolean {
    report(w, Area(w).pointerAt(e->x, gtk_widget_get_allocated_height(w) - e->y), e);
    return FALSE;
  };
  klass->motion_notify_event = [](GtkWidget* w, GdkEventMotion* e) -> gboolean {
    report(w, Area(w).pointerAt(e->x, gtk_widget_get_allocated_height(w) - e->y), e);
    return FALSE;
  };
  klass->leave_notify_event = [](GtkWidget* w, GdkEventCrossing* e) -> gboolean {
    report(w, Area(w).pointerLeft(), e);
    return FALSE;
  };
}
