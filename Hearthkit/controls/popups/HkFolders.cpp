#include "Hearthkit/controls/popups/HkFolders.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "Hearthkit/controls/kit/HkFileIcon.h"

std::string HkHomeFolder() {
  // Read afresh each time (GLib keeps its first answer for the process's life).
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  return g_get_home_dir();
}

std::string HkStandardizePath(const std::string& path) {
  std::string p = path;
  if (p == "~" || p.rfind("~/", 0) == 0) p = HkHomeFolder() + p.substr(1);
  const bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part == ".." && absolute) {
      // above the root is the root
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k > 0 ? "/" : "") + parts[k];
  return out.empty() ? path : out;
}

std::string HkUserFolder(GUserDirectory which, const char* fallbackName) {
  g_reload_user_special_dirs_cache();
  const char* dir = g_get_user_special_dir(which);
  const std::string home = HkHomeFolder();
  // GLib answers the home folder itself for a folder the file does not name (Desktop
  // excepted); an unnamed folder is ~/Name.
  if (dir == nullptr || (HkStandardizePath(dir) == home && which != G_USER_DIRECTORY_DESKTOP))
    return HkStandardizePath(home + "/" + fallbackName);
  return HkStandardizePath(dir);
}

std::string HkFolderDisplayName(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME, G_FILE_QUERY_INFO_NONE,
                                      nullptr, nullptr);
  std::string name;
  if (info != nullptr) {
    if (const char* n = g_file_info_get_display_name(info)) name = n;
    g_object_unref(info);
  }
  if (name.empty()) {
    gchar* base = g_filename_display_basename(path.c_str());
    name = base;
    g_free(base);
  }
  g_object_unref(file);
  return name;
}

HkImage HkFolderIcon16(const std::string& path) {
  GIcon* icon = HkFileIcon(path);
  if (icon == nullptr) icon = g_themed_icon_new("folder");
  const auto flags = static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE | GTK_ICON_LOOKUP_USE_BUILTIN);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  GtkIconInfo* found = gtk_icon_theme_lookup_by_gicon(theme, icon, 16, flags);
  g_object_unref(icon);
  if (found == nullptr) found = gtk_icon_theme_lookup_icon(theme, "folder", 16, flags);
  if (found == nullptr) return HkImage();
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(found, nullptr);
  g_object_unref(found);
  if (pixbuf != nullptr && (gdk_pixbuf_get_width(pixbuf) != 16 || gdk_pixbuf_get_height(pixbuf) != 16)) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  return HkImageAdopt(pixbuf);
}

bool HkIsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
