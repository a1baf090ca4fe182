// Points, sizes and rectangles of the control kit, in the views' own coordinates:
// the origin is the bottom-left corner and y grows upward (GTK's own coordinates grow
// downward; HkView turns one into the other).
#pragma once

#include "Hearthkit/HkExport.h"

typedef struct _cairo cairo_t;

struct HkPoint {
  double x = 0, y = 0;
};

struct HkSize {
  double width = 0, height = 0;
};

struct HkRect {
  double x = 0, y = 0, width = 0, height = 0;

  bool operator==(const HkRect&) const = default;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

// Adds a rectangle with corners rounded at radius r (capped at half the shorter side) to
// cr's path as a closed sub-path; a radius of 0 or less gives a plain rectangle.
HK_EXPORT void HkRoundedRectPath(cairo_t* cr, const HkRect& rect, double r);
