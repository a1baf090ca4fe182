// ZVSkinView: a view that replaces what is below it with its colour (the copy
// operator: a clear colour punches its area out). GType name "ZVSkinView"; property
// "backgroundColor", clear when the view comes from an interface file that sets none,
// unset (drawing nothing) when made in code. Every set asks for a redraw.
#pragma once

#include <optional>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ZVSkinView {
  HkView parent_instance;
  struct Fields {
    std::optional<GdkRGBA> backgroundColor;
    bool colorSet = false;  // a colour came before the interface file was read
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  std::optional<GdkRGBA> backgroundColor() const { return f.backgroundColor; }
  void setBackgroundColor(const std::optional<GdkRGBA>& color);
};

extern "C" HK_EXPORT GType zv_skin_view_get_type(void);
#define HK_TYPE_ZV_SKIN_VIEW (zv_skin_view_get_type())
#define ZV_SKIN_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_SKIN_VIEW, ZVSkinView))
