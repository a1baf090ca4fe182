// Text of the control kit: the system font at an absolute pixel size, measuring, and
// drawing upright text at a point of a view's bottom-left coordinates.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkGeometry.h"

// GTK's font family (gtk-font-name) at an absolute size of px pixels; points are pixels
// at scale 1. The caller frees it with pango_font_description_free.
HK_EXPORT PangoFontDescription* HkSystemFont(double px);
// The size of the text's logical box in the widget's Pango context.
HK_EXPORT HkSize HkMeasureText(GtkWidget* widget, const std::string& text,
                               const PangoFontDescription* font);
// Draws the text upright with its logical box's bottom-left corner at origin; cr is in
// the view's bottom-left coordinates (HkView's drawRect context). Attributes, when
// given, apply over color (a foreground attribute wins).
HK_EXPORT void HkDrawText(cairo_t* cr, GtkWidget* widget, const std::string& text,
                          const PangoFontDescription* font, const GdkRGBA& color, HkPoint origin,
                          PangoAttrList* attributes = nullptr);

// Sets the foreground colour (with its alpha) over the whole text of the list, in place
// of an earlier one; the list's other attributes stay.
HK_EXPORT void HkSetForeground(PangoAttrList* list, const GdkRGBA& color);
