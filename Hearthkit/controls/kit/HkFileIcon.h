// The icon GIO gives a file (its standard::icon attribute), shared by the views that
// show files and folders.
#pragma once

#include <gio/gio.h>

#include <string>

// A new reference to the file's icon; nullptr when the file cannot be read.
inline GIcon* HkFileIcon(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  GIcon* icon = nullptr;
  if (info != nullptr) {
    if (GIcon* i = g_file_info_get_icon(info)) icon = G_ICON(g_object_ref(i));
    g_object_unref(info);
  }
  return icon;
}
