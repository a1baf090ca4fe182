// TitleBarView: a bar in its colour ((250, 250, 250) when none is set) with its title
// centred in white. GType name "TitleBarView"; properties "backgroundColor" and
// "title", plain stores that ask for no redraw.
#pragma once

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT TitleBarView {
  HkView parent_instance;
  struct Fields {
    std::optional<GdkRGBA> backgroundColor;
    std::optional<std::string> title;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  std::optional<GdkRGBA> backgroundColor() const { return f.backgroundColor; }
  void setBackgroundColor(const std::optional<GdkRGBA>& color) { f.backgroundColor = color; }
  std::optional<std::string> title() const { return f.title; }
  void setTitle(const std::optional<std::string>& title) { f.title = title; }
};

extern "C" HK_EXPORT GType title_bar_view_get_type(void);
#define HK_TYPE_TITLE_BAR_VIEW (title_bar_view_get_type())
#define TITLE_BAR_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_TITLE_BAR_VIEW, TitleBarView))
