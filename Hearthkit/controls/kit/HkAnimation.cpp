/*
 * Turns clock time into an eased fraction and blends values with it. A caller takes a moment from
 * HkClock, passes it to fractionAt, which folds repeats and reversals into one pass and applies
 * the curve, and feeds the result to HkLerp. Only the replaceable clock source is shared state,
 * guarded by a mutex.
 */
#include "Hearthkit/controls/kit/HkAnimation.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::mutex g_clock_mu;
std::function<double()> g_clock_source;

// One coordinate of a cubic Bezier from (0, 0) to (1, 1) with control points p1, p2.
double Bezier(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

}  // namespace

double HkClock::now() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mu);
    // The source runs with the lock held, so it must not call HkClock itself: the mutex is not
    // recursive.
    if (g_clock_source) return g_clock_source();
  }
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

void HkClock::setSourceForTest(std::function<double()> source) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  g_clock_source = std::move(source);
}

double HkTimingValue(HkTiming timing, double x) {
  x = std::clamp(x, 0.0, 1.0);
  if (timing == HkTiming::Linear) return x;
  // Solve Bx(s) = x by bisection (Bx grows with s), then answer By(s).
  double lo = 0, hi = 1;
  // Sixty halvings shrink the interval to 2^-60, finer than a double needs here, so no tolerance
  // test is required.
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    if (Bezier(0.42, 0.58, mid) < x) lo = mid;
    else hi = mid;
  }
  return Bezier(0.0, 1.0, (lo + hi) / 2);
}

double HkAnimationTiming::fractionAt(double now, bool* finished) const {
  const double cycle = duration * (autoreverses ? 2 : 1);
  const double total = cycle * std::max(repeatCount, 0.0);
  const double elapsed = now - beginTime;
  if (!(duration > 0) || elapsed >= total) {
    *finished = true;
    // With nothing to play, the to-value holds at once.
    if (!(duration > 0) || total <= 0) return 1;
    // The end of the last cycle: back at the start after a reversing one.
    return autoreverses && std::fmod(total, cycle) == 0 ? 0 : HkTimingValue(timing, 1);
  }
  *finished = false;
  // Before beginTime the from-value shows and the animation counts as unfinished.
  if (elapsed <= 0) return HkTimingValue(timing, 0);
  double within = std::fmod(elapsed, cycle) / duration;  // 0..2 when reversing
  // Folds the way back: with a duration of 0.25, 0.4 s into a reversing cycle gives 1.6, which
  // becomes 0.4.
  if (within > 1) within = 2 - within;
  return HkTimingValue(timing, within);
}

double HkLerp(double a, double b, double f) { return a + (b - a) * f; }

HkRect HkLerp(const HkRect& a, const HkRect& b, double f) {
  return HkRect{HkLerp(a.x, b.x, f), HkLerp(a.y, b.y, f), HkLerp(a.width, b.width, f),
                HkLerp(a.height, b.height, f)};
}

GdkRGBA HkLerp(const GdkRGBA& a, const GdkRGBA& b, double f) {
  return GdkRGBA{HkLerp(a.red, b.red, f), HkLerp(a.green, b.green, f), HkLerp(a.blue, b.blue, f),
                 HkLerp(a.alpha, b.alpha, f)};
}
