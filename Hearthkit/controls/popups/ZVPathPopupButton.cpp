#include "Hearthkit/controls/popups/ZVPathPopupButton.h"

#include <algorithm>

#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/popups/HkFolders.h"
#include "Hearthkit/utils/PreferenceManager.h"

namespace {
enum { PROP_0, PROP_SELECTED_DIR, PROP_MAX_RECENT_DIRS_COUNT, PROP_DEFAULT_DIRS, PROP_RECENT_DIRS };
}  // namespace

HK_DEFINE_CONTROL_TYPE_FROM_FILE(ZVPathPopupButton, zv_path_popup_button, HK_TYPE_POP_UP_BUTTON, HkPopUpButtonClass)

namespace {

void select_item(HkPopUpButton* button, int index) { ZV_PATH_POPUP_BUTTON(button)->selectItem(index); }

HkDirList ListFrom(const GValue* value) {
  auto list = std::make_shared<std::vector<std::string>>();
  if (auto* strv = static_cast<gchar**>(g_value_get_boxed(value)))
    for (gchar** s = strv; *s != nullptr; ++s) list->push_back(*s);
  return list;
}

void ListTo(GValue* value, const HkDirList& list) {
  if (!list) {
    g_value_set_boxed(value, nullptr);
    return;
  }
  std::vector<const gchar*> ptrs;
  for (const std::string& s : *list) ptrs.push_back(s.c_str());
  ptrs.push_back(nullptr);
  g_value_set_boxed(value, ptrs.data());
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVPathPopupButton* self = ZV_PATH_POPUP_BUTTON(object);
  switch (id) {
    case PROP_SELECTED_DIR: {
      const char* text = g_value_get_string(value);
      self->setSelectedDir(text != nullptr ? text : "");
      break;
    }
    case PROP_MAX_RECENT_DIRS_COUNT: self->setMaxRecentDirsCount(g_value_get_uint64(value)); break;
    case PROP_DEFAULT_DIRS: self->setDefaultDirs(ListFrom(value)); break;
    case PROP_RECENT_DIRS: self->setRecentDirs(ListFrom(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVPathPopupButton* self = ZV_PATH_POPUP_BUTTON(object);
  switch (id) {
    case PROP_SELECTED_DIR: g_value_set_string(value, self->f.selectedDir.c_str()); break;
    case PROP_MAX_RECENT_DIRS_COUNT: g_value_set_uint64(value, self->f.maxRecentDirsCount); break;
    case PROP_DEFAULT_DIRS: ListTo(value, self->f.defaultDirs); break;
    case PROP_RECENT_DIRS: ListTo(value, self->f.recentDirs); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Walks the list from its end: a folder that is missing or already seen goes.
void Filter(std::vector<std::string>& list, std::vector<std::string>& seen) {
  for (size_t i = list.size(); i-- > 0;) {
    const std::string& dir = list[i];
    if (!HkIsDirectory(dir) || std::find(seen.begin(), seen.end(), dir) != seen.end()) {
      list.erase(list.begin() + static_cast<long>(i));
    } else {
      seen.push_back(dir);
    }
  }
}

}  // namespace

static void zv_path_popup_button_awake_from_nib(ZVPathPopupButton* self) { self->awakeFromNib(); }

static void zv_path_popup_button_setup(ZVPathPopupButton*) {}

static void zv_path_popup_button_class_setup(ZVPathPopupButtonClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object, PROP_SELECTED_DIR,
                                  g_param_spec_string("selectedDir", "selectedDir", "selectedDir", nullptr, flags));
  g_object_class_install_property(object, PROP_MAX_RECENT_DIRS_COUNT,
                                  HkUInt64Property("maxRecentDirsCount"));
  g_object_class_install_property(object, PROP_DEFAULT_DIRS,
                                  g_param_spec_boxed("defaultDirs", "defaultDirs", "defaultDirs", G_TYPE_STRV, flags));
  g_object_class_install_property(object, PROP_RECENT_DIRS,
                                  g_param_spec_boxed("recentDirs", "recentDirs", "recentDirs", G_TYPE_STRV, flags));
  HK_POP_UP_BUTTON_CLASS_CAST(klass)->selectItem = select_item;
}

GtkWidget* ZVPathPopupButton::init() { return GTK_WIDGET(g_object_new(HK_TYPE_ZV_PATH_POPUP_BUTTON, nullptr)); }

void ZVPathPopupButton::awakeFromNib() {
  f.maxRecentDirsCount = 5;
  reloadData();
}

void ZVPathPopupButton::reloadData() {
  HkPopUpButton& button = parent_instance;
  button.removeAllItems();
  if (!f.defaultDirs || f.defaultDirs->empty())
    f.defaultDirs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
        HkUserFolder(G_USER_DIRECTORY_DESKTOP, "Desktop"), HkUserFolder(G_USER_DIRECTORY_DOWNLOAD, "Downloads"),
        HkUserFolder(G_USER_DIRECTORY_DOCUMENTS, "Documents")});
  removeDuplicatedDir();
  if (f.selectedDir.empty()) {
    // No folder left to offer and none chosen: the download folder, else the home folder.
    if (!f.defaultDirs->empty()) f.selectedDir = f.defaultDirs->front();
    else f.selectedDir = PreferenceManager::getDefaultSavePath().value_or(HkHomeFolder());
  }
  button.addItem(menuItemWithDir(f.selectedDir));
  button.addItem(HkPopUpItem{HkPopUpItem::Separator, "", "", {}, false});
  button.addItem(categoryMenuItemWithTitle("个人收藏"));
  for (const std::string& dir : *f.defaultDirs) button.addItem(menuItemWithDir(dir));
  if (f.recentDirs && !f.recentDirs->empty()) {
    button.addItem(HkPopUpItem{HkPopUpItem::Separator, "", "", {}, false});
    button.addItem(categoryMenuItemWithTitle("最近访问的位置"));
    uint64_t added = 0;
    for (const std::string& dir : *f.recentDirs) {
      if (added >= f.maxRecentDirsCount) break;
      button.addItem(menuItemWithDir(dir));
      ++added;
    }
  }
  button.selectItemAtIndex(0);
}

void ZVPathPopupButton::removeDuplicatedDir() {
  std::vector<std::string> seen;
  if (f.defaultDirs) Filter(*f.defaultDirs, seen);
  if (f.recentDirs) Filter(*f.recentDirs, seen);
}

HkPopUpItem ZVPathPopupButton::menuItemWithDir(const std::string& dir) const {
  HkPopUpItem item;
  item.title = HkFolderDisplayName(dir);
  item.toolTip = dir;
  item.image = HkFolderIcon16(dir);
  return item;
}

HkPopUpItem ZVPathPopupButton::categoryMenuItemWithTitle(const std::string& title) {
  HkPopUpItem item;
  item.kind = HkPopUpItem::Heading;
  item.title = title;
  item.hasAction = false;
  return item;
}

void ZVPathPopupButton::selectItem(int index) {
  const HkPopUpItem* item = parent_instance.itemAtIndex(index);
  if (item == nullptr) return;
  changeSelectedDir(std::string(item->toolTip));
}

void ZVPathPopupButton::changeSelectedDir(const std::string& dir) {
  HkPopUpButton& button = parent_instance;
  if (dir != f.selectedDir) {
    f.selectedDir = dir;
    button.removeItemAtIndex(0);
    button.insertItem(menuItemWithDir(dir), 0);
  }
  button.selectItemAtIndex(0);
}
