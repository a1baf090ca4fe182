// ZVAppsBlockView: a tile with an application's icon and name, drawn with its own colour
// set for the normal (0), hover (1) and pressed (2) states on a layer of corner radius 8.
// Layout style 1 puts the icon above the name (the name centred in the bottom 80
// points); any other style puts a 48-point icon in the left half and the name from the
// middle. A release inside the tile after a press there sends blockViewClicked to the
// delegate (ZVAppsBlockViewDelegate, held without owning it); a release after dragging
// off the tile sends nothing. A tile that is not enabled ignores the pointer and keeps
// its colours. The owner may put a small animated image (a GtkImage playing a
// GdkPixbufAnimation) on it as its tag view and sets that view's frame itself.
//
// GType name "ZVAppsBlockView"; properties "layoutStyle", "enable", "isSelected",
// "isCustomized", "label", "labelImage", "icon" (GdkPixbuf) and the colours
// "iconBackgroundColor", "iconBackgroundHoverColor", "iconBackgroundPressColor",
// "labelBackgroundColor", "labelBackgroundHoverColor", "labelBackgroundPressColor",
// "labelColor", "labelHoverColor", "labelPressColor", "borderHoverColor",
// "borderPressColor" (a colour set to none is none). The colour setters only store: a
// new colour shows at the next state change.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkLayer.h"
#include "Hearthkit/controls/kit/HkTrackingArea.h"
#include "Hearthkit/controls/kit/HkView.h"

struct ZVAppsBlockView;

// The delegate's optional operation, asked for with dynamic_cast before each call.
class HK_EXPORT ZVAppsBlockViewDelegate : public virtual HkObject {
 public:
  virtual void blockViewClicked(ZVAppsBlockView* tile) = 0;
};

using HkOptionalColor = std::optional<GdkRGBA>;

struct HK_EXPORT ZVAppsBlockView {
  HkView parent_instance;
  struct Fields {
    uint64_t layoutStyle = 1;
    bool enable = true, isSelected = false, isCustomized = false;
    std::string label = "Application Name";
    HkImage labelImage, icon;
    GtkWidget* tagView = nullptr;  // owned
    Json::Value information;
    HkPoint offsetPosition;
    std::weak_ptr<HkObject> delegate;
    HkOptionalColor iconBackgroundColor, iconBackgroundHoverColor, iconBackgroundPressColor;
    HkOptionalColor labelBackgroundColor, labelBackgroundHoverColor, labelBackgroundPressColor;
    HkOptionalColor labelColor, labelHoverColor, labelPressColor;
    HkOptionalColor borderHoverColor, borderPressColor;
    // The state shown now.
    HkOptionalColor backgroundColor, textBackgroundColor, textColor, borderColor;
    double labelHight = 80.0;
    HkTrackingArea trackArea;
    std::shared_ptr<HkLayer> layer;
    bool pressed = false;  // a press on the tile waits for its release
  } f;

  static GtkWidget* initWithFrame(HkRect frame);

  void setState(uint64_t state);
  void resetState();
  void setIsSelected(bool on);
  bool isSelected() const { return f.isSelected; }
  void updateTrackingAreas();
  // Takes the current tag view off the tile; a new one (nullptr: none) becomes the tag
  // view; then the tag view goes (back) on top, at the frame it had.
  void setTagView(GtkWidget* image);
  GtkWidget* tagView() const { return f.tagView; }

  // The layer: background, border width and colour, corner radius.
  const HkLayer& layer() const { return *f.layer; }
  // The label colour the drawing uses now.
  HkOptionalColor textColor() const { return f.textColor; }

  bool isCustomized() const { return f.isCustomized; }
  void setIsCustomized(bool on) { f.isCustomized = on; }
  const Json::Value& information() const { return f.information; }
  void setInformation(const Json::Value& info) { f.information = info; }
  HkPoint offsetPosition() const { return f.offsetPosition; }
  void setOffsetPosition(HkPoint p) { f.offsetPosition = p; }
  void setEnable(bool on) { f.enable = on; }
  bool enable() const { return f.enable; }
  void setLayoutStyle(uint64_t s);
  void setLabel(const std::string& label);
  void setLabelImage(HkImage image);
  void setIcon(HkImage image);
  std::shared_ptr<HkObject> delegate() const { return f.delegate.lock(); }
  void setDelegate(std::weak_ptr<HkObject> d) { f.delegate = std::move(d); }
  // The colour fields by property name ("iconBackgroundColor", ...); false for an
  // unknown name.
  bool setColor(const std::string& name, const HkOptionalColor& color);
  HkOptionalColor color(const std::string& name) const;

  void mouseEntered();
  void mouseExited();
  void mouseDown();
  // inside: whether the pointer is over the tile at the release.
  void mouseUp(bool inside);
};

extern "C" HK_EXPORT GType zv_apps_block_view_get_type(void);
#define HK_TYPE_ZV_APPS_BLOCK_VIEW (zv_apps_block_view_get_type())
#define ZV_APPS_BLOCK_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_APPS_BLOCK_VIEW, ZVAppsBlockView))
