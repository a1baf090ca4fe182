// ZVToolTip: a speech-bubble tip with its text: a box from a = height / 6 up to the top
// with a pointed, concave tail reaching down to the lower right corner, the text centred
// along the top in the system font of fontSize (12). makeArrowTooltipWithFrame builds
// one with its colours and title. GType name "ZVToolTip"; properties "fontSize",
// "backgroundColor" (fills the shape layer's whole bounds, behind the bubble, once
// set), "forgroundColor", "stringValue".
#pragma once

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ZVToolTip {
  HkView parent_instance;
  struct Fields {
    double fontSize = 12.0;
    GdkRGBA backgroundColor{1, 1, 1, 1}, forgroundColor{0, 0, 0, 0.85};
    std::string stringValue;
    // The shape layer: its background (set through backgroundColor), the bubble's fill
    // and the text layer's string and colour (set by makeArrowTooltipWithFrame).
    std::optional<GdkRGBA> shapeBackground, bubbleFill, textColor;
    std::optional<std::string> text;
    double cornerRadius = 0;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  static GtkWidget* makeArrowTooltipWithFrame(HkRect frame, double cornerRadius, const GdkRGBA& backgroundColor,
                                              const GdkRGBA& forgroundColor, const std::string& title);
  void setBackgroundColor(const GdkRGBA& color);
  void setForgroundColor(const GdkRGBA& color);
  void setStringValue(const std::string& text);
  // The tail's height: a sixth of the tip's height.
  double tailHeight() const { return parent_instance.bounds().height / 6; }
};

extern "C" HK_EXPORT GType zv_tool_tip_get_type(void);
#define HK_TYPE_ZV_TOOL_TIP (zv_tool_tip_get_type())
#define ZV_TOOL_TIP(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_TOOL_TIP, ZVToolTip))
