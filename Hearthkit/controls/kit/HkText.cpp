/*
 * Measures and draws text through Pango layouts. HkMeasureText and HkDrawText both build theirs
 * with MakeLayout, so the same widget, text and font give the same logical box, apart from
 * attributes passed only when drawing.
 */
#include "Hearthkit/controls/kit/HkText.h"

#include <pango/pangocairo.h>

#include <algorithm>

namespace {

PangoLayout* MakeLayout(GtkWidget* widget, const std::string& text, const PangoFontDescription* font) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  // With no font given, the layout keeps the one from the widget's Pango context.
  if (font != nullptr) pango_layout_set_font_description(layout, font);
  return layout;
}

}  // namespace

PangoFontDescription* HkSystemFont(double px) {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(name != nullptr ? name : "Sans");
  g_free(name);
  // Drops the style fields of the user's setting, so a bold default font still yields regular
  // text. The size is replaced below by an absolute one, which Pango does not scale by the
  // screen's resolution.
  pango_font_description_unset_fields(font, static_cast<PangoFontMask>(
                                                PANGO_FONT_MASK_STYLE | PANGO_FONT_MASK_WEIGHT |
                                                PANGO_FONT_MASK_VARIANT | PANGO_FONT_MASK_STRETCH));
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  return font;
}

HkSize HkMeasureText(GtkWidget* widget, const std::string& text, const PangoFontDescription* font) {
  PangoLayout* layout = MakeLayout(widget, text, font);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  // Pango reports extents in units of 1/PANGO_SCALE; they are turned into fractional pixels
  // without rounding.
  return HkSize{static_cast<double>(logical.width) / PANGO_SCALE,
                static_cast<double>(logical.height) / PANGO_SCALE};
}

void HkDrawText(cairo_t* cr, GtkWidget* widget, const std::string& text,
                const PangoFontDescription* font, const GdkRGBA& color, HkPoint origin,
                PangoAttrList* attributes) {
  if (text.empty()) return;
  PangoLayout* layout = MakeLayout(widget, text, font);
  if (attributes != nullptr) pango_layout_set_attributes(layout, attributes);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  cairo_save(cr);
  // The context grows upward; Pango lays out downward from the box's top edge.
  cairo_translate(cr, origin.x, origin.y + static_cast<double>(logical.height) / PANGO_SCALE);
  // Turns the y axis back down, or the glyphs would stand on their heads. With origin.y 10 and a
  // box 16 high, the text starts at 26 and runs down to 10.
  cairo_scale(cr, 1, -1);
  gdk_cairo_set_source_rgba(cr, &color);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

void HkSetForeground(PangoAttrList* list, const GdkRGBA& color) {
  // Maps 0..1 to Pango's 16-bit range with rounding: 0.5 becomes 32768, and values outside the
  // range are clamped first.
  auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); };
  PangoAttribute* attributes[] = {pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue)),
                                  pango_attr_foreground_alpha_new(channel(color.alpha))};
  for (PangoAttribute* a : attributes) {
    a->start_index = PANGO_ATTR_INDEX_FROM_TEXT_BEGINNING;
    a->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_change(list, a);
  }
}
