// ZVPropertyTableHeaderCell: the header of a sortable table column, made to be a
// GtkTreeViewColumn's header widget (attachToColumn). It paints its own background,
// titileBackgroundColor ((245, 245, 245) to start with), in place of what is below, and
// its title in the 12-point system font followed by ascendingTag (the sort mark) in one
// run carrying the attributes of the title's first character, 3 points above the
// title's own place. Highlighted (the column's button held down) it looks the same.
//
// GType name "ZVPropertyTableHeaderCell"; properties "title", "ascendingTag",
// "titileBackgroundColor" (spelt so), "highlighted".
#pragma once

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ZVPropertyTableHeaderCell {
  HkView parent_instance;
  struct Fields {
    HkRect titleRect;                // the last title rectangle used
    std::optional<std::string> ascendingTag;
    GdkRGBA titileBackgroundColor{};
    std::string title;
    PangoAttrList* titleAttributes = nullptr;  // owned; nullptr: plain
    bool highlighted = false;
    ~Fields() {
      if (titleAttributes != nullptr) pango_attr_list_unref(titleAttributes);
    }
  } f;

  static GtkWidget* initTextCell(const std::string& title);
  // Makes the cell the column's header widget.
  void attachToColumn(GtkTreeViewColumn* column);

  // The 12-point system font (the caller frees it).
  static PangoFontDescription* font();
  static bool bordered() { return false; }
  // The title's own place in a frame: 4 points in from the left, the text's height,
  // centred.
  HkRect titleRectForBounds(const HkRect& frame) const;
  // The text drawn: the title's characters, then the sort mark.
  std::string drawnText() const;
  const HkRect& titleRect() const { return f.titleRect; }

  void setTitle(const std::string& title, PangoAttrList* attributes = nullptr);
  const std::string& title() const { return f.title; }
  void setAscendingTag(const std::optional<std::string>& tag);
  const std::optional<std::string>& ascendingTag() const { return f.ascendingTag; }
  void setTitileBackgroundColor(const GdkRGBA& color);
  GdkRGBA titileBackgroundColor() const { return f.titileBackgroundColor; }
  // The same fill and title as the normal drawing.
  void highlight(bool on);
  bool highlighted() const { return f.highlighted; }
};

extern "C" HK_EXPORT GType zv_property_table_header_cell_get_type(void);
#define HK_TYPE_ZV_PROPERTY_TABLE_HEADER_CELL (zv_property_table_header_cell_get_type())
#define ZV_PROPERTY_TABLE_HEADER_CELL(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_PROPERTY_TABLE_HEADER_CELL, ZVPropertyTableHeaderCell))
