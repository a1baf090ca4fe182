// FlatButton: a flat push button drawn by layers. It keeps a normal colour set for the
// off state and an active one for the on state and animates between them (linear, over
// onAnimationDuration or offAnimationDuration on HkClock) whenever the state changes;
// its image and alternate image show as silhouettes in the icon colours, an optional
// glow in the active icon colour surrounds them while on. Momentary (the default) it is
// on while pressed; otherwise each click toggles it. A release over a press that was
// not cancelled sends the "action" signal (only when a handler is connected), with the
// button. Leaving the button while pressed cancels the press for every button, made in
// code or from an interface file.
//
// GType name "FlatButton"; every public property can be set by name: "momentary",
// "onAnimationDuration", "offAnimationDuration", "glowRadius", "glowOpacity",
// "cornerRadius", "borderWidth", the eight colours, and the inherited "title", "font"
// (a Pango font description text), "image", "alternateImage" (GdkPixbuf),
// "imagePosition", "state" and "enabled" (enabled false draws at alpha 0.5 and takes
// no pointer events). Layer frames are top-down, as the layout table gives them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkLayer.h"
#include "Hearthkit/controls/kit/HkView.h"

enum FlatButtonImagePosition {
  FlatButtonNoImage = 0,
  FlatButtonImageOnly = 1,
  FlatButtonImageLeft = 2,
  FlatButtonImageRight = 3,
  FlatButtonImageBelow = 4,
  FlatButtonImageAbove = 5,
};

struct HK_EXPORT FlatButton {
  HkView parent_instance;
  struct Fields {
    // Layers, owned for the button's life.
    std::shared_ptr<HkLayer> layer, containerLayer, iconLayer, alternateIconLayer, titleLayer;
    bool mouseDown = false;
    // Public properties.
    bool momentary = true;
    double onAnimationDuration = 0.0, offAnimationDuration = 0.1;
    double glowRadius = 0.0;
    float glowOpacity = 0.0f;
    double cornerRadius = 4.0, borderWidth = 1.0;
    GdkRGBA borderColor{}, activeBorderColor{}, buttonColor{}, activeButtonColor{};
    GdkRGBA iconColor{}, activeIconColor{}, textColor{}, activeTextColor{};
    // What the base button keeps.
    std::string title;
    PangoFontDescription* font = nullptr;
    GdkPixbuf* image = nullptr;
    GdkPixbuf* alternateImage = nullptr;
    int imagePosition = FlatButtonImageLeft;
    int state = 0;
    double alphaValue = 1.0;
    guint tick = 0;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);

  // Sets the state (1 on, 0 off) and re-applies the colours when it changes.
  void setOn(bool on);
  bool isOn() const { return f.state == 1; }
  // Re-applies the colour set of the state, animating what changed.
  void animateColor(bool on);
  void removeAnimations();
  void setupTitle();
  void setupImage();
  void positionTitleAndImage();

  // The layout of icon and title for a bounds size, the icon's and title's sizes and an
  // image position; the icon keeps iconOrigin where the position does not place it.
  struct Layout {
    HkRect icon, title;
  };
  static Layout layoutFor(HkSize bounds, HkSize icon, HkSize title, int imagePosition, HkPoint iconOrigin);

  // Properties (each also by name).
  void setMomentary(bool on);
  void setGlowRadius(double radius);
  void setGlowOpacity(float opacity);
  void setCornerRadius(double radius);
  void setBorderWidth(double width);
  // Sets one of the eight colours by its property name and re-applies the colours.
  void setColor(const std::string& name, const GdkRGBA& color);
  std::optional<GdkRGBA> color(const std::string& name) const;
  void setTitle(const std::string& title);
  void setFont(const PangoFontDescription* font);
  void setImage(GdkPixbuf* image);
  void setAlternateImage(GdkPixbuf* image);
  void setImagePosition(int position);
  void setEnabled(bool enabled);
  bool isEnabled() const;
  double alphaValue() const { return f.alphaValue; }

  // The pointer handlers (GTK's button and crossing events call them).
  void mouseDown();
  void mouseEntered();
  void mouseExited();
  void mouseUp();
};

extern "C" HK_EXPORT GType flat_button_get_type(void);
#define HK_TYPE_FLAT_BUTTON (flat_button_get_type())
#define FLAT_BUTTON(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_FLAT_BUTTON, FlatButton))
