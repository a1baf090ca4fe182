// ZVPathPopupButton: a pop-up of save folders from two lists the owner gives: default
// folders under the heading "个人收藏" and recently used ones under "最近访问的位置",
// with the chosen folder as the first item. reloadData rebuilds the menu: folders that
// no longer exist and repeats (the last occurrence stays; a recent folder that is also a
// default one goes) are taken out of the owner's lists, which the button edits in
// place. Choosing a folder only replaces the first item; the owner reads selectedDir.
//
// GType name "ZVPathPopupButton"; properties "selectedDir", "maxRecentDirsCount" (5 from
// an interface file, 0 made in code), "defaultDirs" and "recentDirs" (string arrays;
// setting one by name gives the button a list of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/popups/HkPopUpButton.h"

using HkDirList = std::shared_ptr<std::vector<std::string>>;

struct HK_EXPORT ZVPathPopupButton {
  HkPopUpButton parent_instance;
  struct Fields {
    HkDirList defaultDirs, recentDirs;
    std::string selectedDir;
    uint64_t maxRecentDirsCount = 0;
  } f;

  static GtkWidget* init();

  // What loading from an interface file runs: maxRecentDirsCount 5, then reloadData.
  void awakeFromNib();
  void reloadData();
  // Filters both lists in place (one set of folders seen, defaults first, each list
  // walked from its end).
  void removeDuplicatedDir();
  HkPopUpItem menuItemWithDir(const std::string& dir) const;
  static HkPopUpItem categoryMenuItemWithTitle(const std::string& title);
  // The items' action: changeSelectedDir with the item's folder.
  void selectItem(int index);
  // A folder other than the selected one replaces the first item; in every case the
  // first item is then selected.
  void changeSelectedDir(const std::string& dir);
  const std::string& stringValue() const { return f.selectedDir; }

  HkDirList defaultDirs() const { return f.defaultDirs; }
  void setDefaultDirs(HkDirList dirs) { f.defaultDirs = std::move(dirs); }
  HkDirList recentDirs() const { return f.recentDirs; }
  void setRecentDirs(HkDirList dirs) { f.recentDirs = std::move(dirs); }
  const std::string& selectedDir() const { return f.selectedDir; }
  void setSelectedDir(const std::string& dir) { f.selectedDir = dir; }
  uint64_t maxRecentDirsCount() const { return f.maxRecentDirsCount; }
  void setMaxRecentDirsCount(uint64_t n) { f.maxRecentDirsCount = n; }
};

extern "C" HK_EXPORT GType zv_path_popup_button_get_type(void);
#define HK_TYPE_ZV_PATH_POPUP_BUTTON (zv_path_popup_button_get_type())
#define ZV_PATH_POPUP_BUTTON(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_PATH_POPUP_BUTTON, ZVPathPopupButton))
