// ZVBadge: a plain 12-point red dot (system red, a circle of half its width) shown on a
// navigation item over the upper right part of its icon. Its label is kept for the
// owner and never drawn. GType name "ZVBadge"; property "label".
#pragma once

#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ZVBadge {
  HkView parent_instance;
  struct Fields {
    std::string label;
  } f;

  // The frame (30, 36, 12, 12).
  static GtkWidget* initWithLabel(const std::string& label);
  const std::string& label() const { return f.label; }
  // Stores only; nothing is redrawn.
  void setLabel(const std::string& label) { f.label = label; }
};

extern "C" HK_EXPORT GType zv_badge_get_type(void);
#define HK_TYPE_ZV_BADGE (zv_badge_get_type())
#define ZV_BADGE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_BADGE, ZVBadge))
