// ProgressIndicatorWithRoundedRect: a flat progress bar, the whole track in borderColor
// with the done part from the left edge in backgroundColor. GType name
// "ProgressIndicatorWithRoundedRect"; its properties "doubleValue", "minValue",
// "maxValue", "backgroundColor" and "borderColor" (write only) can be set by name,
// also from interface files.
//
// Made in code (initWithFrame) it starts with maxValue 10000 and no colours; from an
// interface file with maxValue 0 until the first value arrives, and the blue-on-grey
// colours once the file is read.
#pragma once

#include <optional>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ProgressIndicatorWithRoundedRect {
  HkView parent_instance;
  struct Fields {
    double doubleValue = 0, minValue = 0, maxValue = 0;
    std::optional<GdkRGBA> backgroundColor, borderColor;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);

  double doubleValue() const { return f.doubleValue; }
  // A maximum of exactly 0 becomes 10000 first; the value is kept inside
  // [minValue, maxValue] and a NaN is stored as minValue. Asks for a redraw.
  void setDoubleValue(double value);
  double minValue() const { return f.minValue; }
  void setMinValue(double value) { f.minValue = value; }  // no clamping, no redraw
  double maxValue() const { return f.maxValue; }
  void setMaxValue(double value) { f.maxValue = value; }  // no clamping, no redraw
  std::optional<GdkRGBA> backGroundColor() const { return f.backgroundColor; }
  // Stores the colour when it differs; always asks for a redraw.
  void setBackGroundColor(const std::optional<GdkRGBA>& color);
  void setBorderColor(const std::optional<GdkRGBA>& color);
  // The part of the width filled: doubleValue / maxValue within [0, 1], 0 when the
  // maximum is not above 0 (a maximum set to 0 after the last value, say).
  double fillFraction() const;
};

extern "C" HK_EXPORT GType progress_indicator_with_rounded_rect_get_type(void);
#define HK_TYPE_PROGRESS_INDICATOR_WITH_ROUNDED_RECT (progress_indicator_with_rounded_rect_get_type())
#define PROGRESS_INDICATOR_WITH_ROUNDED_RECT(obj)                                          \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_PROGRESS_INDICATOR_WITH_ROUNDED_RECT, \
                              ProgressIndicatorWithRoundedRect))
