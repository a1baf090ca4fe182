// SystemUtil::imageForFileType: the file-type images of the main bundle.
#include <glib.h>

#include "Hearthkit/contract/HkBundle.h"
#include "Hearthkit/utils/SystemUtil.h"

namespace {

HkImage Load(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  return pixbuf != nullptr ? HkImageAdopt(pixbuf) : HkImage();
}

// "zv_icon_" and the type's first three characters, '_'-padded; nullopt when they
// cannot name a file in the folder.
std::optional<std::string> ImageName(const std::string& type) {
  std::string name = "zv_icon_";
  const char* p = type.data();
  const char* end = p + type.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end) {
      name += '_';
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == '/' || c == 0) return std::nullopt;
    const char* next = g_utf8_next_char(p);
    name.append(p, next);
    p = next;
  }
  return name;
}

}  // namespace

HkImage SystemUtil::imageForFileType(const std::string& type) {
  const std::string resources = HkBundle::mainBundle()->resourcePath() + "/";
  if (auto name = ImageName(type)) {
    if (HkImage image = Load(resources + *name + ".png")) return image;
  }
  return Load(resources + "zv_icon_hel.png");
}
