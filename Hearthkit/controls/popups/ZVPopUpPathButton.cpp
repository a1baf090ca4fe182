#include "Hearthkit/controls/popups/ZVPopUpPathButton.h"

#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/popups/HkFolders.h"
#include "Hearthkit/utils/PreferenceManager.h"

HK_DEFINE_CONTROL_TYPE_FROM_FILE(ZVPopUpPathButton, zv_pop_up_path_button, HK_TYPE_POP_UP_BUTTON, HkPopUpButtonClass)

namespace {

void select_item(HkPopUpButton* button, int index) { ZV_POP_UP_PATH_BUTTON(button)->selectItem(index); }

}  // namespace

static void zv_pop_up_path_button_awake_from_nib(ZVPopUpPathButton* self) { self->awakeFromNib(); }

static void zv_pop_up_path_button_setup(ZVPopUpPathButton*) {}

static void zv_pop_up_path_button_class_setup(ZVPopUpPathButtonClass* klass) {
  HK_POP_UP_BUTTON_CLASS_CAST(klass)->selectItem = select_item;
}

GtkWidget* ZVPopUpPathButton::init() { return GTK_WIDGET(g_object_new(HK_TYPE_ZV_POP_UP_PATH_BUTTON, nullptr)); }

void ZVPopUpPathButton::awakeFromNib() { updateItems(); }

void ZVPopUpPathButton::updateItems() {
  parent_instance.removeAllItems();
  for (const std::string& dir : std::vector<std::string>(allDirs())) addItemByPath(dir);
}

const std::vector<std::string>& ZVPopUpPathButton::allDirs() {
  if (!f.allDirsMade) {
    f.allDirsMade = true;
    f.allDirs = {HkUserFolder(G_USER_DIRECTORY_DOWNLOAD, "Downloads"), HkStandardizePath("~"),
                 HkUserFolder(G_USER_DIRECTORY_DESKTOP, "Desktop"),     HkUserFolder(G_USER_DIRECTORY_VIDEOS, "Videos"),
                 HkUserFolder(G_USER_DIRECTORY_MUSIC, "Music"),         HkUserFolder(G_USER_DIRECTORY_PICTURES, "Pictures"),
                 HkUserFolder(G_USER_DIRECTORY_DOCUMENTS, "Documents")};
  }
  return f.allDirs;
}

int ZVPopUpPathButton::addItemByPath(const std::string& path) {
  HkPopUpButton& button = parent_instance;
  // The path identifies the folder: two folders may share a display name.
  for (int i = 0; i < button.numberOfItems(); ++i)
    if (button.itemAtIndex(i)->toolTip == path) return i;
  if (button.numberOfItems() > static_cast<int>(allDirs().size())) button.removeItemAtIndex(button.numberOfItems() - 1);
  HkPopUpItem item;
  item.title = HkFolderDisplayName(path);
  item.toolTip = path;
  item.image = HkFolderIcon16(path);
  button.addItem(item);
  return button.numberOfItems() - 1;
}

void ZVPopUpPathButton::selectItem(int index) {
  HkPopUpButton& button = parent_instance;
  const HkPopUpItem* item = button.itemAtIndex(index);
  if (item == nullptr) return;
  const std::string path = item->toolTip;
  button.selectItemAtIndex(index);
  PreferenceManager& prefs = PreferenceManager::sharedInstance();
  prefs.setValue(Json::Value(path), "TaskLastSavePath");
  prefs.synchronize();  // a failure is logged there and otherwise ignored
  if (auto delegate = f.delegate.lock())
    if (auto* listener = dynamic_cast<ZVPopUpPathDelegate*>(delegate.get())) listener->onPathChange(path);
}

void ZVPopUpPathButton::selectPath(const std::string& path) {
  if (path.empty()) return;
  // Standardised before it is looked up and before it is added: "~/x" is the folder x
  // in the home folder, never a folder named "~".
  const std::string standard = HkStandardizePath(path);
  HkPopUpButton& button = parent_instance;
  int index = -1;
  for (int i = 0; i < button.numberOfItems() && index < 0; ++i)
    if (button.itemAtIndex(i)->toolTip == standard) index = i;
  if (index < 0) index = addItemByPath(standard);
  selectItem(index);
}
