// ZVCategoryItemView: one row of the category side bar: an icon, a bold title and on
// the right a red count pill ("99" and the main bundle's "moreTask" image from 100 on)
// or, with no count, an optional red "HOT" mark; a normal and a narrow ("min") layout.
// Pointer entry and exit go to the delegate (HkMouseEnteredResponder,
// HkMouseExitedResponder, held without owning it). The setters only store: the owner
// asks for the redraw, except through updateView, which redraws at once.
//
// GType name "ZVCategoryItemView"; properties "isHot", "isMinMode", "selected",
// "count", "title", "imagePath". Points are bottom-left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkTrackingArea.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT ZVCategoryItemView {
  HkView parent_instance;
  struct Fields {
    HkTrackingArea trackArea;
    bool isHot = false, isMinMode = false, selected = false;
    uint64_t count = 0;
    std::string title, imagePath;
    std::weak_ptr<HkObject> delegate;
  } f;

  static constexpr HkRect kCountBounds{115, 4, 20, 16};
  static constexpr HkRect kMoreBounds{133, 9, 5, 5};
  static constexpr HkRect kCountMinBounds{31, 13, 20, 16};
  static constexpr HkRect kMoreMinBounds{49, 18, 5, 5};
  static GdkRGBA kFontShadow();
  static GdkRGBA kFontSelect();
  static GdkRGBA kFontNormal();
  static GdkRGBA kCountFontSelect();

  static GtkWidget* initWithFrame(HkRect frame);

  // Stores the three and redraws.
  void updateView(const std::string& imagePath, const std::string& title, bool isMinMode);
  void updateTrackingAreas();

  bool isHot() const { return f.isHot; }
  void setIsHot(bool on) { f.isHot = on; }
  bool isMinMode() const { return f.isMinMode; }
  void setIsMinMode(bool on) { f.isMinMode = on; }
  bool selected() const { return f.selected; }
  void setSelected(bool on) { f.selected = on; }
  uint64_t count() const { return f.count; }
  void setCount(uint64_t n) { f.count = n; }
  const std::string& title() const { return f.title; }
  void setTitle(const std::string& t) { f.title = t; }
  const std::string& imagePath() const { return f.imagePath; }
  void setImagePath(const std::string& p) { f.imagePath = p; }
  std::shared_ptr<HkObject> delegate() const { return f.delegate.lock(); }
  void setDelegate(std::weak_ptr<HkObject> d) { f.delegate = std::move(d); }
};

extern "C" HK_EXPORT GType zv_category_item_view_get_type(void);
#define HK_TYPE_ZV_CATEGORY_ITEM_VIEW (zv_category_item_view_get_type())
#define ZV_CATEGORY_ITEM_VIEW(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_CATEGORY_ITEM_VIEW, ZVCategoryItemView))
