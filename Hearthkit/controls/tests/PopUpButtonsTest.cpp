// The save-folder pop-ups and the file-name row: the standard folders from the user's
// XDG folders, selection by path (never by display name) stored in the defaults store,
// standardised paths, the two-list pop-up's filtering and headings, and the row's
// outlets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Hearthkit/controls/popups/FileNameView.h"
#include "Hearthkit/controls/popups/HkFolders.h"
#include "Hearthkit/controls/popups/ZVPathPopupButton.h"
#include "Hearthkit/controls/popups/ZVPopUpPathButton.h"
#include "Hearthkit/utils/PreferenceManager.h"
#include "fakes/HkControlTest.h"
#include "fakes/HkHomeFixture.h"

namespace {

class PopUpTest : public HkControlTest {
 protected:
  PopUpTest() {
    // Downloads lives in ~/Fetched, Desktop is not named (so ~/Desktop), the rest as usual.
    std::ofstream(home_.config() + "/user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
           "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    for (const char* d : {"Fetched", "Desktop", "Videos", "Music", "Pictures", "Documents"}) Dir(d);
  }
  std::string Dir(const std::string& relative) {
    const std::string path = home_.home() + "/" + relative;
    std::filesystem::create_directories(path);
    return path;
  }
  std::string Home(const std::string& relative) const { return home_.home() + "/" + relative; }
  // "TaskLastSavePath" as the store file holds it now.
  std::string Stored() const {
    Json::Value store;
    HkLoadDefaultsFile(PreferenceManager::defaultStorePath(), &store);
    return store["TaskLastSavePath"].asString();
  }
  static std::vector<std::string> Titles(HkPopUpButton* b) {
    std::vector<std::string> out;
    for (const HkPopUpItem& i : b->itemArray()) out.push_back(i.title);
    return out;
  }
  static std::vector<std::string> Tips(HkPopUpButton* b) {
    std::vector<std::string> out;
    for (const HkPopUpItem& i : b->itemArray()) out.push_back(i.toolTip);
    return out;
  }
  ZVPopUpPathButton* Loaded() { return reinterpret_cast<ZVPopUpPathButton*>(FromFile("ZVPopUpPathButton")); }

  HkHomeFixture home_;
};

class PathListener : public ZVPopUpPathDelegate {
 public:
  void onPathChange(const std::string& path) override { paths.push_back(path); }
  std::vector<std::string> paths;
};

TEST_F(PopUpTest, LoadedPopUpListsTheSevenStandardFoldersInOrderWithDisplayNames) {
  ZVPopUpPathButton* b = Loaded();
  HkPopUpButton* base = &b->parent_instance;
  EXPECT_EQ(Titles(base), (std::vector<std::string>{"Fetched", "home", "Desktop", "Videos", "Music", "Pictures", "Documents"}));
  EXPECT_EQ(Tips(base), (std::vector<std::string>{Home("Fetched"), home_.home(), Home("Desktop"), Home("Videos"),
                                                  Home("Music"), Home("Pictures"), Home("Documents")}));
  for (const HkPopUpItem& i : base->itemArray())
    if (i.image) {
      EXPECT_EQ(gdk_pixbuf_get_width(i.image.get()), 16) << i.title;
    }
  EXPECT_EQ(base->indexOfSelectedItem(), 0);
  // Made in code it is empty until asked.
  auto* code = ZV_POP_UP_PATH_BUTTON(Keep(ZVPopUpPathButton::init()));
  EXPECT_EQ(code->parent_instance.numberOfItems(), 0);
  code->updateItems();
  EXPECT_EQ(code->parent_instance.numberOfItems(), 7);
  // The menu shows the same items, each with its path as tool tip, and choosing one in
  // it selects, stores and reports it.
  GtkWidget* menu = base->makeMenu();
  GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(entries), 7u);
  GtkWidget* music = GTK_WIDGET(g_list_nth_data(entries, 4));
  gchar* tip = gtk_widget_get_tooltip_text(music);
  EXPECT_STREQ(tip, Home("Music").c_str());
  g_free(tip);
  gtk_menu_item_activate(GTK_MENU_ITEM(music));
  g_list_free(entries);
  EXPECT_EQ(base->indexOfSelectedItem(), 4);
  EXPECT_EQ(Stored(), Home("Music"));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

TEST_F(PopUpTest, SelectPathFindsTheListedFolderByItsStandardisedPathAndStoresIt) {
  ZVPopUpPathButton* b = Loaded();
  auto listener = std::make_shared<PathListener>();
  b->setDelegate(listener);
  b->selectPath("~/Music");
  EXPECT_EQ(b->parent_instance.indexOfSelectedItem(), 4);
  EXPECT_EQ(b->parent_instance.numberOfItems(), 7);
  EXPECT_EQ(Stored(), Home("Music"));
  EXPECT_EQ(listener->paths, std::vector<std::string>{Home("Music")});
  b->selectPath(Home("Pictures/../Music/"));  // the same folder spelt otherwise
  EXPECT_EQ(b->parent_instance.indexOfSelectedItem(), 4);
  EXPECT_EQ(b->parent_instance.numberOfItems(), 7);
  b->selectPath("");  // nothing happens
  EXPECT_EQ(listener->paths.size(), 2u);
  // A delegate that is gone is skipped.
  listener.reset();
  b->selectPath("~/Videos");
  EXPECT_EQ(Stored(), Home("Videos"));
}

TEST_F(PopUpTest, ACustomFolderGetsOneEighthItemThatTheNextCustomFolderReplaces) {
  ZVPopUpPathButton* b = Loaded();
  b->selectPath(Dir("work/first"));
  EXPECT_EQ(b->parent_instance.numberOfItems(), 8);
  EXPECT_EQ(b->parent_instance.titleOfSelectedItem(), "first");
  b->selectPath(Dir("work/second"));
  EXPECT_EQ(b->parent_instance.numberOfItems(), 8);
  EXPECT_EQ(b->parent_instance.indexOfSelectedItem(), 7);
  EXPECT_EQ(b->parent_instance.selectedItem()->toolTip, Home("work/second"));
  EXPECT_EQ(Stored(), Home("work/second"));
}

// Another folder with a listed folder's display name is a folder of its own.
TEST_F(PopUpTest, AnotherFolderNamedMusicGetsItsOwnItemAndItsOwnStoredPath) {
  ZVPopUpPathButton* b = Loaded();
  const std::string other = Dir("elsewhere/Music");
  b->selectPath(other);
  EXPECT_EQ(b->parent_instance.numberOfItems(), 8);
  EXPECT_EQ(b->parent_instance.indexOfSelectedItem(), 7);
  EXPECT_EQ(b->parent_instance.titleOfSelectedItem(), "Music");
  EXPECT_EQ(Stored(), other);
  // addItemByPath of the other folder finds its own item, not the listed one.
  EXPECT_EQ(b->addItemByPath(other), 7);
  EXPECT_EQ(b->addItemByPath(Home("Music")), 4);
}

TEST_F(PopUpTest, ATildePathIsStoredExpandedNeverAsAFolderNamedTilde) {
  ZVPopUpPathButton* b = Loaded();
  b->selectPath("~/x");
  EXPECT_EQ(b->parent_instance.selectedItem()->toolTip, Home("x"));
  EXPECT_EQ(Stored(), Home("x"));
  EXPECT_EQ(HkStandardizePath("~"), home_.home());
  EXPECT_EQ(HkStandardizePath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(HkStandardizePath("/.."), "/");
  EXPECT_EQ(HkStandardizePath("~user/x"), "~user/x");  // another user's home is not expanded
}

class PathPopupTest : public PopUpTest {
 protected:
  static HkDirList List(std::vector<std::string> dirs) { return std::make_shared<std::vector<std::string>>(std::move(dirs)); }
  ZVPathPopupButton* Made() { return ZV_PATH_POPUP_BUTTON(Keep(ZVPathPopupButton::init())); }
};

TEST_F(PathPopupTest, RepeatsAndRecentDefaultsAreFilteredFromTheEndAndListedUnderTheirHeadings) {
  const std::string A = Dir("A"), B = Dir("B"), C = Dir("C");
  ZVPathPopupButton* b = Made();
  HkDirList defaults = List({A, B, A}), recents = List({B, C});
  b->setDefaultDirs(defaults);
  b->setRecentDirs(recents);
  b->setMaxRecentDirsCount(5);
  b->reloadData();
  HkPopUpButton* base = &b->parent_instance;
  EXPECT_EQ(*defaults, (std::vector<std::string>{B, A}));  // the owner's lists, edited in place
  EXPECT_EQ(*recents, (std::vector<std::string>{C}));
  EXPECT_EQ(Tips(base), (std::vector<std::string>{B, "", "", B, A, "", "", C}));
  EXPECT_EQ(base->itemAtIndex(1)->kind, HkPopUpItem::Separator);
  EXPECT_EQ(base->itemAtIndex(2)->kind, HkPopUpItem::Heading);
  EXPECT_EQ(base->itemAtIndex(2)->title, "个人收藏");
  EXPECT_EQ(base->itemAtIndex(6)->title, "最近访问的位置");
  EXPECT_EQ(b->stringValue(), B);
  EXPECT_EQ(base->indexOfSelectedItem(), 0);
  // A heading is not chosen.
  base->chooseItemAtIndex(2);
  EXPECT_EQ(b->selectedDir(), B);
}

TEST_F(PathPopupTest, RecentFoldersStopAtTheMaximumAndMissingOnesAreDropped) {
  std::vector<std::string> five;
  for (const char* n : {"r1", "r2", "r3", "r4", "r5"}) five.push_back(Dir(n));
  five.insert(five.begin() + 1, Home("gone"));  // never made
  auto* b = reinterpret_cast<ZVPathPopupButton*>(FromFile("ZVPathPopupButton"));
  EXPECT_EQ(b->maxRecentDirsCount(), 5u);  // from the interface file
  HkDirList recents = List(five);
  b->setRecentDirs(recents);
  b->setMaxRecentDirsCount(2);
  b->reloadData();
  EXPECT_EQ(recents->size(), 5u);
  const auto tips = Tips(&b->parent_instance);
  ASSERT_GE(tips.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(tips.end() - 2, tips.end()), (std::vector<std::string>{Home("r1"), Home("r2")}));
  // The default defaults: Desktop, Downloads, Documents.
  EXPECT_EQ(*b->defaultDirs(), (std::vector<std::string>{Home("Desktop"), Home("Fetched"), Home("Documents")}));
  // Made in code the maximum is 0: the heading with nothing under it.
  ZVPathPopupButton* code = Made();
  code->setRecentDirs(List({Home("r1")}));
  code->reloadData();
  EXPECT_EQ(code->parent_instance.itemArray().back().title, "最近访问的位置");
}

TEST_F(PathPopupTest, ChoosingTheFirstFolderAgainChangesNothingAndADefaultBecomesItemZero) {
  const std::string A = Dir("A"), B = Dir("B");
  ZVPathPopupButton* b = Made();
  b->setDefaultDirs(List({A, B}));
  b->reloadData();
  HkPopUpButton* base = &b->parent_instance;
  const auto before = Tips(base);
  base->chooseItemAtIndex(0);
  EXPECT_EQ(Tips(base), before);
  EXPECT_EQ(b->selectedDir(), A);
  base->chooseItemAtIndex(4);  // B under the first heading
  EXPECT_EQ(b->selectedDir(), B);
  EXPECT_EQ(base->itemAtIndex(0)->toolTip, B);
  EXPECT_EQ(base->numberOfItems(), static_cast<int>(before.size()));
  EXPECT_EQ(base->indexOfSelectedItem(), 0);
  gchar* dir = nullptr;
  g_object_get(b, "selectedDir", &dir, nullptr);
  EXPECT_STREQ(dir, B.c_str());
  g_free(dir);
}

// No listed folder exists and none is chosen: the download folder, else the home folder.
// (One process a row: GLib keeps a folder it has read once for the process's life.)
struct EmptiedRow {
  const char* label;
  const char* userDirs;
  const char* selected;  // under the home folder; "" the home folder itself
};
const EmptiedRow kEmptied[] = {
    {"download_folder", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
    {"home_without_one", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
};
class EmptiedList : public PathPopupTest, public ::testing::WithParamInterface<EmptiedRow> {};

TEST_P(EmptiedList, SelectsTheDownloadFolderElseHome) {
  const EmptiedRow& r = GetParam();
  std::ofstream(home_.config() + "/user-dirs.dirs") << r.userDirs;
  ZVPathPopupButton* b = Made();
  b->setDefaultDirs(List({Home("gone1"), Home("gone2")}));
  b->reloadData();
  EXPECT_TRUE(b->defaultDirs()->empty());
  const std::string expected = r.selected[0] != '\0' ? Home(r.selected) : home_.home();
  EXPECT_EQ(b->selectedDir(), expected);
  EXPECT_EQ(b->parent_instance.itemAtIndex(0)->toolTip, expected);
}
INSTANTIATE_TEST_SUITE_P(All, EmptiedList, ::testing::ValuesIn(kEmptied),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PopUpTest, FileNameRowHoldsItsCheckButtonAndEntryWithoutOwningThem) {
  auto* row = FILE_NAME_VIEW(Keep(FileNameView::initWithFrame({0, 0, 200, 24})));
  ASSERT_TRUE(GTK_IS_CHECK_BUTTON(row->checkBox()));
  ASSERT_TRUE(GTK_IS_ENTRY(row->fileNameTextField()));
  EXPECT_EQ(row->row(), 0);
  g_object_set(row, "row", static_cast<gint64>(3), nullptr);
  EXPECT_EQ(row->row(), 3);
  gtk_widget_destroy(row->fileNameTextField());
  EXPECT_EQ(row->fileNameTextField(), nullptr);
  // From an interface file, with its own children named as the outlets.
  const char* xml =
      "<interface><object class='GtkCheckButton' id='c'/><object class='GtkEntry' id='e'/>"
      "<object class='FileNameView' id='v'><property name='checkBox'>c</property>"
      "<property name='fileNameTextField'>e</property><property name='row'>7</property></object></interface>";
  GtkBuilder* builder = gtk_builder_new_from_string(xml, -1);
  auto* fromFile = FILE_NAME_VIEW(gtk_builder_get_object(builder, "v"));
  EXPECT_EQ(fromFile->checkBox(), GTK_WIDGET(gtk_builder_get_object(builder, "c")));
  EXPECT_EQ(fromFile->row(), 7);
  g_object_unref(builder);
}

}  // namespace
