// ZVColorView: a view that paints one colour over itself (source-over, so a clear
// colour leaves what is below visible). GType name "ZVColorView"; property
// "backgroundColor". Made in code it starts white; an equal colour asks for no redraw.
#pragma once

#include <optional>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ZVColorView {
  HkView parent_instance;
  struct Fields {
    std::optional<GdkRGBA> backgroundColor;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  std::optional<GdkRGBA> backgroundColor() const { return f.backgroundColor; }
  // Stores the colour; asks for a redraw only when it differs by value.
  void setBackgroundColor(const std::optional<GdkRGBA>& color);
};

extern "C" HK_EXPORT GType zv_color_view_get_type(void);
#define HK_TYPE_ZV_COLOR_VIEW (zv_color_view_get_type())
#define ZV_COLOR_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_COLOR_VIEW, ZVColorView))
