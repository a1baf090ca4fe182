// ZVScroller: a slim vertical scroll bar, 6 wide whatever its size or style, that draws
// itself: a clear slot and the knob as a rounded bar (radii 3) along its left edge in the
// scroll-bar colour, following its adjustment. GType name "ZVScroller" (a GtkScrollbar).
#pragma once

#include <gtk/gtk.h>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkGeometry.h"

struct HK_EXPORT ZVScroller {
  GtkScrollbar parent_instance;

  static GtkWidget* initWithAdjustment(GtkAdjustment* adjustment);
  // 6 for every control size and style.
  static double scrollerWidthForControlSize(int controlSize, int scrollerStyle);
  // The knob's rectangle in the scroller's top-down coordinates (x 0, width 6).
  HkRect knobRect() const;
};

extern "C" HK_EXPORT GType zv_scroller_get_type(void);
#define HK_TYPE_ZV_SCROLLER (zv_scroller_get_type())
#define ZV_SCROLLER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_SCROLLER, ZVScroller))
