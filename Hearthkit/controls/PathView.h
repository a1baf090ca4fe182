// PathView: a white box with a grey outline showing a file's icon and display name, as
// the file manager shows them (GIO's display name and themed icon; a path that does not
// exist gets the icon of its guessed type and its base name). GType name "PathView";
// property "path" (a plain store; refreshPath also asks for a redraw).
#pragma once

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT PathView {
  HkView parent_instance;
  struct Fields {
    std::optional<std::string> path;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  std::optional<std::string> path() const { return f.path; }
  void setPath(const std::optional<std::string>& path) { f.path = path; }
  void refreshPath(const std::optional<std::string>& path);

  // Where the icon and the name are drawn (bottom-left coordinates).
  static constexpr HkRect kIconRect{3, 2, 20, 18};
  static constexpr HkPoint kNameOrigin{27, 4};
  // The display name drawn for a path.
  static std::string displayNameOf(const std::string& path);
};

extern "C" HK_EXPORT GType path_view_get_type(void);
#define HK_TYPE_PATH_VIEW (path_view_get_type())
#define PATH_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_PATH_VIEW, PathView))
