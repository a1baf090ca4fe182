// HkTrackingArea: the part of a view that reports the pointer's entry and exit. The
// owner sets its rectangle (in the view's bottom-left coordinates) whenever its tracking
// is updated, which the kit's views do on every allocation, so the area follows the
// bounds. Pointer events on the view's window (crossing and motion) are fed to it; it
// answers whether the pointer has just entered or left the rectangle.
#pragma once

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
