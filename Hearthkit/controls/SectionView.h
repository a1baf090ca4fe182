// SectionView: a view filled with its background colour and, unless told otherwise, a
// thin separation line along its bottom edge, solid or in 2-point dashes. The line runs
// from (0, 0) to (width, 1), rising one point over the view's width. GType name
// "SectionView"; properties "separationLineColor", "isDashLine",
// "isDrawSeparationLine", "backgroundColor". Colour sets ask for a redraw; the two
// flags show at the next redraw asked for by something else.
#pragma once

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT SectionView {
  HkView parent_instance;
  struct Fields {
    double separationLineHight = 1.0;
    GdkRGBA separationLineColor{};
    bool isDashLine = false;
    bool isDrawSeparationLine = true;
    GdkRGBA backgroundColor{1, 1, 1, 1};
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  GdkRGBA separationLineColor() const { return f.separationLineColor; }
  void setSeparationLineColor(const GdkRGBA& color);
  bool isDashLine() const { return f.isDashLine; }
  void setIsDashLine(bool on) { f.isDashLine = on; }
  bool isDrawSeparationLine() const { return f.isDrawSeparationLine; }
  void setIsDrawSeparationLine(bool on) { f.isDrawSeparationLine = on; }
  GdkRGBA backgroundColor() const { return f.backgroundColor; }
  void setBackgroundColor(const GdkRGBA& color);
};

struct SectionViewClass {
  HkViewClass parent_class;
};

extern "C" HK_EXPORT GType section_view_get_type(void);
#define HK_TYPE_SECTION_VIEW (section_view_get_type())
#define SECTION_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_SECTION_VIEW, SectionView))
