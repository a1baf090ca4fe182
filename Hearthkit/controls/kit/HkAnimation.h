// The kit's animations: timing curves, an injectable monotonic clock, and the progress
// of a basic animation (begin, duration, curve, autoreverse, repeat count) at a moment.
// Views draw their presentation values from the clock at the time they are drawn; a
// GTK tick callback only asks for the next frame while something runs. Tests set the
// clock and draw.
#pragma once

#include <functional>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkGeometry.h"

#include <gdk/gdk.h>

enum class HkTiming {
  Linear,          // the default of a basic animation
  EaseInEaseOut,   // cubic Bezier (0.42, 0) (0.58, 1)
};

// Seconds on a monotonic clock; tests replace its source.
class HK_EXPORT HkClock {
 public:
  static double now();
  // Replaces the source (an empty function restores the monotonic clock).
  static void setSourceForTest(std::function<double()> source);
};

// The curve's value at linear progress x in [0, 1].
HK_EXPORT double HkTimingValue(HkTiming timing, double x);

struct HK_EXPORT HkAnimationTiming {
  double beginTime = 0;  // on HkClock
  double duration = 0.25;
  HkTiming timing = HkTiming::Linear;
  bool autoreverses = false;
  double repeatCount = 1;  // cycles (an autoreversing cycle runs forth and back)

  // The eased fraction from the from-value (0) to the to-value (1) at now, and whether
  // the animation has run out. A duration of 0 or less is over at once.
  double fractionAt(double now, bool* finished) const;
};

HK_EXPORT double HkLerp(double a, double b, double f);
HK_EXPORT HkRect HkLerp(const HkRect& a, const HkRect& b, double f);
HK_EXPORT GdkRGBA HkLerp(const GdkRGBA& a, const GdkRGBA& b, double f);
