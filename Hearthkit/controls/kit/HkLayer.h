// HkLayer: the subset of a layer tree the kit's layer-drawn controls use. A layer has a
// frame in its parent's coordinates (top-down, as GTK draws), a background, a border and
// corner radius, optional clipping to its bounds, a shadow (a blurred copy of its
// content's alpha in the shadow colour), a mask from an image's alpha (it shapes the
// background), text (drawn from the frame's top) and sublayers. Its colours can be
// animated: a basic animation per key ("backgroundColor", "borderColor", "shadowColor",
// "foregroundColor") runs from its from-value to its to-value on HkClock, and the tree is
// drawn with the values the animations have reached at that moment.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkAnimation.h"
#include "Hearthkit/controls/kit/HkGeometry.h"

struct HK_EXPORT HkBasicAnimation {
  std::string keyPath;
  std::optional<GdkRGBA> fromValue;  // none: from clear (in the target's hue)
  GdkRGBA toValue{};
  HkAnimationTiming timing;          // beginTime 0 means "when added"
  bool removedOnCompletion = true;
};

class HK_EXPORT HkLayer {
 public:
  HkLayer();
  ~HkLayer();
  HkLayer(const HkLayer&) = delete;
  HkLayer& operator=(const HkLayer&) = delete;

  HkRect frame;
  double borderWidth = 0;
  double cornerRadius = 0;
  bool masksToBounds = false;
  double shadowOpacity = 0;
  double shadowRadius = 3;
  HkPoint shadowOffset{0, -3};
  // Text (a text layer): drawn from the frame's top-left in foregroundColor.
  std::optional<std::string> string;
  std::vector<std::shared_ptr<HkLayer>> sublayers;

  // The model colours by key; none draws nothing.
  std::optional<GdkRGBA> colorForKey(const std::string& key) const;
  void setColorForKey(const std::string& key, const std::optional<GdkRGBA>& color);
  // The colour drawn at `now`: an animation's reached value while it runs, else the model's.
  std::optional<GdkRGBA> presentationColor(const std::string& key, double now) const;

  // The font of the text (copied); nullptr: the system font at 13 px.
  void setFont(const PangoFontDescription* font);
  const PangoFontDescription* font() const { return font_; }
  // The mask: the image's alpha over maskFrame (in this layer's coordinates).
  void setMask(GdkPixbuf* image, HkRect maskFrame);
  GdkPixbuf* mask() const { return mask_; }
  HkRect maskFrame() const { return maskFrame_; }

  void addSublayer(std::shared_ptr<HkLayer> layer) { sublayers.push_back(std::move(layer)); }
  // Replaces an animation of the same key; a beginTime of 0 starts it now.
  void addAnimation(HkBasicAnimation animation, const std::string& key);
  void removeAllAnimations() { animations_.clear(); }
  const HkBasicAnimation* animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  // Whether an animation of this layer or below has not yet run out.
  bool animating(double now) const;

  // Draws the layer and its sublayers; cr is in the parent's top-down coordinates.
  void render(cairo_t* cr, GtkWidget* widget, double now) const;

 private:
  void renderBody(cairo_t* cr, GtkWidget* widget, double now) const;

  std::map<std::string, GdkRGBA> colors_;
  std::map<std::string, HkBasicAnimation> animations_;
  PangoFontDescription* font_ = nullptr;
  GdkPixbuf* mask_ = nullptr;
  HkRect maskFrame_;
};
