// BadgeView: a red pill with a count: "1" to "99", then "99+" from 100 on, in the 10-point
// system font in white, corner radius 5. The pill takes 65 % of the width for one digit
// (counts 1 to 9), 85 % for counts 10 to 98 and the whole view from 99 on; a count of 0
// draws nothing, whatever the label says. GType name "BadgeView"; properties "count"
// (sets the label too) and "badgeLabel" (the text alone).
#pragma once

#include <cstdint>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT BadgeView {
  HkView parent_instance;
  struct Fields {
    std::string badgeLabel;
    uint64_t count = 0;
    GdkRGBA badgeBackgroundColor{}, badgeLabelColor{};
    double fontSize = 10.0;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  // Stores the count, sets the label from it and redraws.
  void setCount(uint64_t count);
  uint64_t count() const { return f.count; }
  // Stores the text and redraws; the count stays.
  void setBadgeLabel(const std::string& label);
  const std::string& badgeLabel() const { return f.badgeLabel; }
  // The pill for a count in a view of this size (bottom-left points).
  static HkRect pillRect(uint64_t count, const HkRect& dirty);
};

extern "C" HK_EXPORT GType badge_view_get_type(void);
#define HK_TYPE_BADGE_VIEW (badge_view_get_type())
#define BADGE_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_BADGE_VIEW, BadgeView))
