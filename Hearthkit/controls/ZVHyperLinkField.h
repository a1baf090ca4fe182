// ZVHyperLinkField: a text that acts as a link. While the pointer is over an enabled
// field it shows in highlightColor ((72, 159, 244) when unset) and, with
// isUnderlineStyle, underlined; a click tells the delegate. The pointer is a hand over
// it. The text's look is a Pango attribute list. GType name "ZVHyperLinkField";
// properties "stringValue", "highlightColor", "url", "isUnderlineStyle", "highlight".
// A disabled field (insensitive) gets no pointer events, so it keeps its look.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkView.h"

struct ZVHyperLinkField;

// The delegate's optional operation, asked for with dynamic_cast before each call.
class HK_EXPORT ZVHyperLinkFieldClicked : public virtual HkObject {
 public:
  virtual void linkFieldClicked(ZVHyperLinkField* field) = 0;
};

struct HK_EXPORT ZVHyperLinkField {
  HkView parent_instance;
  struct Fields {
    std::string stringValue;
    PangoAttrList* attributes = nullptr;  // owned; nullptr: plain text
    bool mouseInside = false, highlight = false, isUnderlineStyle = false;
    std::optional<GdkRGBA> highlightColor;
    std::optional<std::string> url;
    std::weak_ptr<HkObject> delegate;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);

  const std::string& stringValue() const { return f.stringValue; }
  // Sets the text, plain (without attributes).
  void setStringValue(const std::string& text);
  // The text's attributes now (owned by the field; nullptr for plain text).
  PangoAttrList* attributedStringValue() const { return f.attributes; }

  bool highlight() const { return f.highlight; }
  // Re-styles the text: the highlight colour while on, the underline only while
  // isUnderlineStyle and the pointer is inside.
  void setHighlight(bool on);
  bool isUnderlineStyle() const { return f.isUnderlineStyle; }
  // Rebuilds the text without attributes, underlined whole when on.
  void setIsUnderlineStyle(bool on);
  std::optional<GdkRGBA> highlightColor() const { return f.highlightColor; }
  void setHighlightColor(const std::optional<GdkRGBA>& color) { f.highlightColor = color; }
  std::optional<std::string> url() const { return f.url; }
  void setUrl(const std::optional<std::string>& url) { f.url = url; }
  void setDelegate(std::weak_ptr<HkObject> delegate) { f.delegate = std::move(delegate); }
  bool mouseInside() const { return f.mouseInside; }

  // The pointer handlers (GTK's crossing and button events call them).
  void mouseEntered();
  void mouseExited();
  void mouseUp();
};

extern "C" HK_EXPORT GType zv_hyper_link_field_get_type(void);
#define HK_TYPE_ZV_HYPER_LINK_FIELD (zv_hyper_link_field_get_type())
#define ZV_HYPER_LINK_FIELD(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_HYPER_LINK_FIELD, ZVHyperLinkField))
