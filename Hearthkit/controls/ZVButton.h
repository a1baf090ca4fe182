// ZVButton: a flat button with a rounded background (radius 3) that shows only once
// backgroundColor is set, no border, and its title centred in titleColor (Pango
// attributes on its label). Made from interface files: GType name "ZVButton", a
// GtkButton; properties "cornerRadius", "backgroundColor", "titleColor", "title".
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"

struct HK_EXPORT ZVButton {
  GtkButton parent_instance;
  struct Fields {
    double cornerRadius = 3.0;
    GdkRGBA backgroundColor{1, 1, 1, 1};
    bool backgroundShown = false;  // the background reaches the drawing once set
    GdkRGBA titleColor{0, 0, 0, 0.85};
  } f;

  double cornerRadius() const { return f.cornerRadius; }
  void setCornerRadius(double radius);
  GdkRGBA backgroundColor() const { return f.backgroundColor; }
  // The background shown, or none before backgroundColor was first set.
  std::optional<GdkRGBA> shownBackground() const;
  void setBackgroundColor(const GdkRGBA& color);
  GdkRGBA titleColor() const { return f.titleColor; }
  void setTitleColor(const GdkRGBA& color);
  std::string title() const;
  void setTitle(const std::string& title);
  // The title with titleColor as its foreground, centred.
  void updateAttributedTitle(const std::string& title, const GdkRGBA& color);
};

extern "C" HK_EXPORT GType zv_button_get_type(void);
#define HK_TYPE_ZV_BUTTON (zv_button_get_type())
#define ZV_BUTTON(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_BUTTON, ZVButton))
