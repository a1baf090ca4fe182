/*
 * Looks colours up by name in a fixed table, converts 8-bit components and compares colours with a
 * tolerance. HkColorNamed wraps HkNamedColor and swaps a miss for a visible fallback, so its
 * callers need no check.
 */
#include "Hearthkit/controls/kit/HkColor.h"

#include <cmath>
#include <cstring>

namespace {

struct Named {
  const char* name;
  GdkRGBA rgba;
};

// The platform's named colours as the light appearance draws them. The grey family
// are white levels; the system colours are their light-appearance values.
const Named kNamed[] = {
    {"blackColor", {0, 0, 0, 1}},
    {"whiteColor", {1, 1, 1, 1}},
    {"clearColor", {0, 0, 0, 0}},
    {"grayColor", {0.5, 0.5, 0.5, 1}},
    {"darkGrayColor", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
    {"lightGrayColor", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
    {"redColor", {1, 0, 0, 1}},
    {"greenColor", {0, 1, 0, 1}},
    {"blueColor", {0, 0, 1, 1}},
    {"cyanColor", {0, 1, 1, 1}},
    {"yellowColor", {1, 1, 0, 1}},
    {"magentaColor", {1, 0, 1, 1}},
    {"orangeColor", {1, 0.5, 0, 1}},
    {"purpleColor", {0.5, 0, 0.5, 1}},
    {"brownColor", {0.6, 0.4, 0.2, 1}},
    {"systemRedColor", {1, 59 / 255.0, 48 / 255.0, 1}},
    {"labelColor", {0, 0, 0, 0.85}},
    {"secondaryLabelColor", {0, 0, 0, 0.5}},
    {"tertiaryLabelColor", {0, 0, 0, 0.26}},
    {"textColor", {0, 0, 0, 1}},
    {"controlColor", {1, 1, 1, 1}},
    {"controlHighlightColor", {0.85, 0.85, 0.85, 1}},
    {"scrollBarColor", {0.76, 0.76, 0.76, 1}},
    {"windowBackgroundColor", {0.925, 0.925, 0.925, 1}},
};

}  // namespace

std::optional<GdkRGBA> HkNamedColor(const std::string& name) {
  // A linear scan for an exact, case-sensitive match; with a duplicate name the earlier entry
  // would win.
  for (const Named& n : kNamed)
    if (name == n.name) return n.rgba;
  return std::nullopt;
}

GdkRGBA HkColorNamed(const char* name) {
  return HkNamedColor(name).value_or(GdkRGBA{1, 0, 1, 1});
}

// Components are not clamped: 0 to 255 maps to 0 to 1, so 51 gives 0.2, and larger input goes
// above 1.
GdkRGBA HkColorFrom8Bit(int red, int green, int blue, double alpha) {
  return GdkRGBA{red / 255.0, green / 255.0, blue / 255.0, alpha};
}

bool HkColorEqual(const GdkRGBA& a, const GdkRGBA& b) {
  // One 8-bit step is about 0.0039, so neighbouring 8-bit colours still count as different.
  auto near = [](double x, double y) { return std::fabs(x - y) < 1e-3; };
  return near(a.red, b.red) && near(a.green, b.green) && near(a.blue, b.blue) &&
         near(a.alpha, b.alpha);
}

bool HkColorEqual(const std::optional<GdkRGBA>& a, const std::optional<GdkRGBA>& b) {
  // Two unset colours are equal, and an unset one differs from any set one, clear included. This
  // also guards the dereferences below.
  if (!a || !b) return !a && !b;
  return HkColorEqual(*a, *b);
}
