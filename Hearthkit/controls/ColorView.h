// ColorView: a view whose background takes a colour. GType name "ColorView"; property
// "backgroundColor" (white by default, but the colour shows only once assigned: a view
// whose colour was never set shows no background).
#pragma once

#include <optional>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ColorView {
  HkView parent_instance;
  struct Fields {
    GdkRGBA backgroundColor{1, 1, 1, 1};
    std::optional<GdkRGBA> shown;  // the background, once assigned
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  GdkRGBA backgroundColor() const { return f.backgroundColor; }
  void setBackgroundColor(const GdkRGBA& color);
};

extern "C" HK_EXPORT GType color_view_get_type(void);
#define HK_TYPE_COLOR_VIEW (color_view_get_type())
#define COLOR_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_COLOR_VIEW, ColorView))
