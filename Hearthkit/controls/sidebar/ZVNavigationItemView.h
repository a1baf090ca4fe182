// ZVNavigationItemView: one button of a navigation bar, 70 x 60: a 28-point icon above a
// centred 22-point name. While selected it shows alternateImage and colours its name in
// selectedColor; becoming selected plays a short press animation (the icon shrinks to
// 85 % about its centre and back: 0.1 s each way, ease in and out, on HkClock). A click
// asks the delegate (ZVNavigationItemDelegate, held without owning it) to select the
// item; the delegate decides and calls setIsSelected. An optional ZVBadge sits on it.
// The icon and the name are made on first use and placed when the item gets a parent.
//
// GType name "ZVNavigationItemView"; properties "itemName", "sequence", "isSelected",
// "image", "alternateImage" (GdkPixbuf), "selectedColor", "deSelectedColor".
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkView.h"
#include "Hearthkit/controls/sidebar/ZVBadge.h"
#include "Hearthkit/controls/small/ImageView.h"

struct ZVNavigationItemView;

// The delegate's optional operation, asked for with dynamic_cast before each call.
class HK_EXPORT ZVNavigationItemDelegate : public virtual HkObject {
 public:
  virtual void setSelectedItem(ZVNavigationItemView* item) = 0;
};

struct HK_EXPORT ZVNavigationItemView {
  HkView parent_instance;
  struct Fields {
    ImageView* imageView = nullptr;  // owned, made on first use
    GtkWidget* label = nullptr;      // owned, made on first use
    HkSize iconSize;
    ZVBadge* badge = nullptr;  // owned
    bool isSelected = false;
    int64_t sequence = 0;
    std::weak_ptr<HkObject> delegate;
    HkImage image, alternateImage;
    std::string itemName;
    Json::Value userInfo;
    GdkRGBA selectedColor{}, deSelectedColor{};
    // The press animation last added, under its key.
    std::string animationKey;
    HkAnimationTiming animation;
  } f;

  static constexpr const char* kAnimationKey = "NavigationViewAnimation";

  static GtkWidget* initWithItemName(const std::string& name);

  ImageView* imageView();
  GtkWidget* labelView();
  // Whether the name label exists yet.
  bool hasLabel() const { return f.label != nullptr; }
  HkSize iconSize() const { return f.iconSize; }

  void setIsSelected(bool selected);
  bool isSelected() const { return f.isSelected; }
  // Shows the image of the state and, once the label exists, colours as many of the
  // name's first characters as the label has in the state's colour.
  void update();
  void playAnimation();
  // The press animation while one is set under the key (nullptr otherwise).
  const HkAnimationTiming* animationForKey(const std::string& key) const;

  void setImage(HkImage image);
  const HkImage& image() const { return f.image; }
  void setAlternateImage(HkImage image);
  const HkImage& alternateImage() const { return f.alternateImage; }
  void setSelectedColor(const GdkRGBA& color);
  GdkRGBA selectedColor() const { return f.selectedColor; }
  void setDeSelectedColor(const GdkRGBA& color);
  GdkRGBA deSelectedColor() const { return f.deSelectedColor; }
  // Removes the earlier badge from the item and shows this one (nullptr: none).
  void setBadge(ZVBadge* badge);
  ZVBadge* badge() const { return f.badge; }

  int64_t sequence() const { return f.sequence; }
  void setSequence(int64_t s) { f.sequence = s; }
  std::shared_ptr<HkObject> delegate() const { return f.delegate.lock(); }
  void setDelegate(std::weak_ptr<HkObject> d) { f.delegate = std::move(d); }
  const std::string& itemName() const { return f.itemName; }
  // Stores the name; the label keeps the text it was made with.
  void setItemName(const std::string& name) { f.itemName = name; }
  const Json::Value& userInfo() const { return f.userInfo; }
  void setUserInfo(const Json::Value& info) { f.userInfo = info; }

  void mouseDown();
};

extern "C" HK_EXPORT GType zv_navigation_item_view_get_type(void);
#define HK_TYPE_ZV_NAVIGATION_ITEM_VIEW (zv_navigation_item_view_get_type())
#define ZV_NAVIGATION_ITEM_VIEW(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_NAVIGATION_ITEM_VIEW, ZVNavigationItemView))
