// ZVPopUpPathButton: a pop-up of the folders a download can be saved in: the user's
// seven standard folders (Downloads, the home folder, Desktop, Videos, Music, Pictures,
// Documents: the XDG user folders, each ~/Name when user-dirs.dirs does not name it)
// and at most one further folder, the last custom one chosen. Each item shows the
// folder's display name and 16-pixel icon; its tool tip is its path, and every lookup
// and every stored value reads the path from there. Each selection writes the path to
// the defaults store under "TaskLastSavePath" and tells the delegate.
//
// GType name "ZVPopUpPathButton". From an interface file it fills its items once the
// file is read; made in code it starts empty until updateItems.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/popups/HkPopUpButton.h"

// The delegate's optional operation, asked for with dynamic_cast before each call.
class HK_EXPORT ZVPopUpPathDelegate : public virtual HkObject {
 public:
  virtual void onPathChange(const std::string& path) = 0;
};

struct HK_EXPORT ZVPopUpPathButton {
  HkPopUpButton parent_instance;
  struct Fields {
    std::vector<std::string> allDirs;  // made on first use
    bool allDirsMade = false;
    std::weak_ptr<HkObject> delegate;
  } f;

  static GtkWidget* init();

  // What loading from an interface file runs: updateItems.
  void awakeFromNib();
  // Removes every item and adds one for each standard folder in order.
  void updateItems();
  // The standard folders, standardised, in the pop-up's order.
  const std::vector<std::string>& allDirs();
  // The item (its index) of the folder at exactly this path; a folder not listed gets
  // an item of its own at the end, replacing an earlier custom one.
  int addItemByPath(const std::string& path);
  // Selects the item and stores and reports its path.
  void selectItem(int index);
  // Standardises the path, then selects the item of that folder (added when missing);
  // an empty path does nothing.
  void selectPath(const std::string& path);

  std::shared_ptr<HkObject> delegate() const { return f.delegate.lock(); }
  void setDelegate(std::weak_ptr<HkObject> delegate) { f.delegate = std::move(delegate); }
};

extern "C" HK_EXPORT GType zv_pop_up_path_button_get_type(void);
#define HK_TYPE_ZV_POP_UP_PATH_BUTTON (zv_pop_up_path_button_get_type())
#define ZV_POP_UP_PATH_BUTTON(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_ZV_POP_UP_PATH_BUTTON, ZVPopUpPathButton))
