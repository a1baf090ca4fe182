// ZVRoundButtonView: a layer-drawn button view: a background colour while enabled, a
// press colour while the mouse button is down on it, a disabled colour, a border and
// an attributed text centred on it. A press and a release inside the view send onClick
// to the delegate (ZVRoundButtonViewDelegate, held without owning it) while enabled; a
// release after dragging off the view sends nothing. There is no hover state.
//
// From an interface file it starts enabled with the light grey disabled colour and,
// once the file is read, takes border width 1, corner radius 3 and its border colour
// (clear when none); made in code it starts disabled with no disabled colour and no
// border until awakeFromNib. GType name "ZVRoundButtonView"; properties "enabled",
// "isPressed" (read only), "attributeStringValue" (Pango markup), and the colours
// "disabledColor", "backgroundColor", "borderColor", "backgroundColorOnPress",
// "backgroundColorOnHover".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkLayer.h"
#include "Hearthkit/controls/kit/HkView.h"

struct ZVRoundButtonView;

// The delegate's optional operation, asked for with dynamic_cast before each call.
class HK_EXPORT ZVRoundButtonViewDelegate : public virtual HkObject {
 public:
  virtual void onClick(ZVRoundButtonView* button) = 0;
};

struct HK_EXPORT ZVRoundButtonView {
  HkView parent_instance;
  struct Fields {
    bool isPressed = false;
    bool enabled = true;
    std::weak_ptr<HkObject> delegate;
    std::string text;                    // the attributed string's characters ...
    PangoAttrList* attributes = nullptr;  // ... and attributes (owned); no text: none
    bool hasText = false;
    std::optional<GdkRGBA> disabledColor, backgroundColor, borderColor, backgroundColorOnPress,
        backgroundColorOnHover;
    std::shared_ptr<HkLayer> layer;
    ~Fields() {
      if (attributes != nullptr) pango_attr_list_unref(attributes);
    }
  } f;

  // Made in code: disabled, no disabled colour.
  static GtkWidget* initWithFrame(HkRect frame);
  // Border colour (clear when none), border width 1, corner radius 3.
  void awakeFromNib();

  void setEnabled(bool enabled);
  bool enabled() const { return f.enabled; }
  bool isPressed() const { return f.isPressed; }
  void setBackgroundColor(const std::optional<GdkRGBA>& color);
  void setBorderColor(const std::optional<GdkRGBA>& color);
  // The text and its attributes (copied; nullptr: plain); redraws.
  void setAttributeStringValue(const std::string& text, PangoAttrList* attributes);
  void clearAttributeStringValue();
  void setBackgroundColorOnPress(const std::optional<GdkRGBA>& color);
  void setBackgroundColorOnHover(const std::optional<GdkRGBA>& color);
  void setDisabledColor(const std::optional<GdkRGBA>& color) { f.disabledColor = color; }
  std::optional<GdkRGBA> disabledColor() const { return f.disabledColor; }
  std::optional<GdkRGBA> backgroundColor() const { return f.backgroundColor; }
  std::shared_ptr<HkObject> delegate() const { return f.delegate.lock(); }
  void setDelegate(std::weak_ptr<HkObject> d) { f.delegate = std::move(d); }

  const HkLayer& layer() const { return *f.layer; }

  void mouseDown();
  // inside: whether the pointer is over the view at the release.
  void mouseUp(bool inside);
};

extern "C" HK_EXPORT GType zv_round_button_view_get_type(void);
#define HK_TYPE_ZV_ROUND_BUTTON_VIEW (zv_round_button_view_get_type())
#define ZV_ROUND_BUTTON_VIEW(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_ROUND_BUTTON_VIEW, ZVRoundButtonView))
