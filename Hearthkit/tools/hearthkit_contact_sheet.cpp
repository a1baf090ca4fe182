// hearthkit_contact_sheet OUTDIR: draws every control of the kit in each state it has
// (normal, hover, pressed, disabled, selected) at scale 1 and 2 into
// OUTDIR/<Control>-<state>@1x.png and @2x.png, on an X server of its own with the
// tests' pinned fonts, so that a person can look at them. It reads every file back and
// exits 1 when one is missing or of the wrong size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Hearthkit/controls/ColorView.h"
#include "Hearthkit/controls/FlatButton.h"
#include "Hearthkit/controls/NavigationView.h"
#include "Hearthkit/controls/PathView.h"
#include "Hearthkit/controls/ProgressIndicatorWithRoundedRect.h"
#include "Hearthkit/controls/SectionView.h"
#include "Hearthkit/controls/TitleBarView.h"
#include "Hearthkit/controls/ZVColorView.h"
#include "Hearthkit/controls/ZVHyperLinkField.h"
#include "Hearthkit/controls/ZVSkinView.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/popups/FileNameView.h"
#include "Hearthkit/controls/popups/ZVPathPopupButton.h"
#include "Hearthkit/controls/popups/ZVPopUpPathButton.h"
#include "Hearthkit/controls/sidebar/ZVBadge.h"
#include "Hearthkit/controls/sidebar/ZVCategoryItemView.h"
#include "Hearthkit/controls/sidebar/ZVNavigationItemView.h"
#include "Hearthkit/controls/small/BadgeView.h"
#include "Hearthkit/controls/small/ImageView.h"
#include "Hearthkit/controls/tiles/ZVAppsBlockView.h"
#include "Hearthkit/controls/tiles/ZVPropertyTableHeaderCell.h"
#include "Hearthkit/controls/tiles/ZVRoundButtonView.h"
#include "fakes/HkRender.h"

namespace {

// State shared by the whole run. The drawing functions take it by reference and add to it through
// Shoot, and main then walks written to check what reached the disk.
struct Sheet {
  // Used as a plain prefix, with "/" and the file name put after it, so the folder has to exist
  // before the first Shoot.
  std::string dir;
  HkStepClock clock;
  // Path and expected size in pixels. The size is worked out from the request and not taken from
  // the drawn surface, so the later comparison is a real check.
  std::vector<std::pair<std::string, HkSize>> written;

  // Draws the widget as it is now under <control>-<state>.
  void Shoot(GtkWidget* widget, const std::string& control, const std::string& state, int w, int h) {
    // Stepped once, before the scale loop, so the @1x and @2x pictures show the same moment.
    clock.Advance(1);  // animations settle
    for (int scale : {1, 2}) {
      HkShot shot = HkRender::Draw(widget, w, h, scale);
      const std::string path = dir + "/" + control + "-" + state + "@" + std::to_string(scale) + "x.png";
      // The returned status is not looked at. The path is recorded either way, and main tries to
      // open it at the end.
      cairo_surface_write_to_png(shot.surface(), path.c_str());
      // The width and height given are in unscaled units: a 100 x 30 button is expected as 100 x
      // 30 at scale 1 and 200 x 60 at scale 2.
      written.push_back({path, HkSize{static_cast<double>(w * scale), static_cast<double>(h * scale)}});
    }
  }
};

// Gives an opaque black square (the fill is RRGGBBAA, so the last ff is alpha). The caller owns
// the reference and must drop it.
GdkPixbuf* Square(int size) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(p, 0x000000ff);
  return p;
}

// Builds a new button for each state, so that a hover, a press or a disabled flag cannot carry
// over into the next picture.
void FlatButtons(Sheet& s) {
  struct State {
    const char* name;
    std::function<void(FlatButton*)> act;
  };
  // The name becomes part of the file name, so two states with the same name would overwrite each
  // other. The pointer actions use (50, 15), the centre of the 100 x 30 button.
  const State states[] = {
      {"normal", [](FlatButton*) {}},
      {"hover", [](FlatButton* b) { HkRender::Enter(GTK_WIDGET(b), 50, 15); }},
      {"pressed", [](FlatButton* b) { HkRender::Press(GTK_WIDGET(b), 50, 15); }},
      {"disabled", [](FlatButton* b) { b->setEnabled(false); }},
      {"selected", [](FlatButton* b) {
         // Momentary mode is turned off before the click, so that the click is already handled in
         // the other mode.
         b->setMomentary(false);
         HkRender::Click(GTK_WIDGET(b), 50, 15);
       }},
  };
  for (const State& state : states) {
    auto* b = FLAT_BUTTON(FlatButton::initWithFrame({0, 0, 100, 30}));
    GdkPixbuf* icon = Square(16);
    b->setImage(icon);
    // Ends the reference that Square gave. From here on the button has to hold whatever it needs
    // of the icon.
    g_object_unref(icon);
    b->setTitle("Speed up");
    b->setColor("buttonColor", HkColorFrom8Bit(245, 245, 245));
    b->setColor("activeButtonColor", HkColorFrom8Bit(13, 153, 252));
    b->setColor("borderColor", HkColorFrom8Bit(219, 219, 219));
    b->setColor("textColor", HkColorFrom8Bit(60, 60, 60));
    b->setColor("activeTextColor", HkColorNamed("whiteColor"));
    b->setColor("activeIconColor", HkColorNamed("whiteColor"));
    // These values go through C varargs, so their types matter: 4.0 is passed as a double and 0.6f
    // is promoted to one, while a bare 4 would go in as an int. The nullptr ends the list.
    g_object_set(b, "glowRadius", 4.0, "glowOpacity", 0.6f, nullptr);
    HkRender::Show(GTK_WIDGET(b), 100, 30);
    // Runs after Show, so the simulated pointer events reach a widget that is already on display,
    // and before Shoot, so the picture has their effect.
    state.act(b);
    s.Shoot(GTK_WIDGET(b), "FlatButton", state.name, 100, 30);
    HkRender::Destroy(GTK_WIDGET(b));
  }
}

void LinkFields(Sheet& s) {
  for (const char* state : {"normal", "hover", "disabled"}) {
    auto* link = ZV_HYPER_LINK_FIELD(ZVHyperLinkField::initWithFrame({0, 0, 160, 24}));
    link->setStringValue("Open the folder");
    link->setIsUnderlineStyle(true);
    link->setHighlight(false);
    HkRender::Show(GTK_WIDGET(link), 160, 24);
    // The state is turned into a std::string because == on two const char pointers would compare
    // addresses, not text.
    if (std::string(state) == "hover") HkRender::Enter(GTK_WIDGET(link), 10, 10);
    if (std::string(state) == "disabled") gtk_widget_set_sensitive(GTK_WIDGET(link), FALSE);
    s.Shoot(GTK_WIDGET(link), "ZVHyperLinkField", state, 160, 24);
    HkRender::Destroy(GTK_WIDGET(link));
  }
}

void Navigation(Sheet& s) {
  for (const char* state : {"normal", "selected"}) {
    auto* nav = NAVIGATION_VIEW(NavigationView::initWithFrame({0, 0, 300, 30}));
    GtkWidget* buttons[3];
    const char* titles[] = {"Downloading", "Done", "Trash"};
    for (int i = 0; i < 3; ++i) {
      buttons[i] = gtk_button_new_with_label(titles[i]);
      gtk_button_set_relief(GTK_BUTTON(buttons[i]), GTK_RELIEF_NONE);
      // Three 90-wide buttons in 100-wide slots: they start at x = 5, 105 and 205, which leaves a
      // gap of 10 between neighbours and 5 at both ends of the 300-wide bar.
      HK_VIEW(nav)->addSubview(buttons[i], {i * 100.0 + 5, 3, 90, 26});
    }
    HkRender::Show(GTK_WIDGET(nav), 300, 30);
    // Targets the middle button, after Show. Shoot steps the clock before it draws, so a move that
    // is animated has time to go by.
    if (std::string(state) == "selected") nav->moveUnderBarTo(buttons[1]);
    s.Shoot(GTK_WIDGET(nav), "NavigationView", state, 300, 30);
    HkRender::Destroy(GTK_WIDGET(nav));
  }
}

// The views with one look.
void Plain(Sheet& s, const std::string& tmp) {
  // Shows, draws and destroys the widget, so the caller must not touch it afterwards. The state
  // name is fixed to "normal", so one control can go through here once without overwriting its own
  // file.
  auto shootOnce = [&](GtkWidget* w, const char* name, int width, int height) {
    HkRender::Show(w, width, height);
    s.Shoot(w, name, "normal", width, height);
    HkRender::Destroy(w);
  };
  GtkWidget* bar = ProgressIndicatorWithRoundedRect::initWithFrame({0, 0, 200, 8});
  PROGRESS_INDICATOR_WITH_ROUNDED_RECT(bar)->setBackGroundColor(HkColorFrom8Bit(13, 153, 252));
  PROGRESS_INDICATOR_WITH_ROUNDED_RECT(bar)->setBorderColor(HkColorFrom8Bit(219, 219, 219));
  PROGRESS_INDICATOR_WITH_ROUNDED_RECT(bar)->setDoubleValue(4000);
  shootOnce(bar, "ProgressIndicatorWithRoundedRect", 200, 8);

  GtkWidget* section = SectionView::initWithFrame({0, 0, 200, 40});
  shootOnce(section, "SectionView", 200, 40);
  GtkWidget* dashed = SectionView::initWithFrame({0, 0, 200, 40});
  SECTION_VIEW(dashed)->setIsDashLine(true);
  SECTION_VIEW(dashed)->setSeparationLineColor(HkColorNamed("grayColor"));
  // Done by hand and not with shootOnce, which would save this as "normal" over the plain
  // SectionView picture taken just above.
  HkRender::Show(dashed, 200, 40);
  s.Shoot(dashed, "SectionView", "dashed", 200, 40);
  HkRender::Destroy(dashed);

  GtkWidget* color = ColorView::initWithFrame({0, 0, 60, 30});
  COLOR_VIEW(color)->setBackgroundColor(HkColorFrom8Bit(13, 153, 252));
  shootOnce(color, "ColorView", 60, 30);
  GtkWidget* zvColor = ZVColorView::initWithFrame({0, 0, 60, 30});
  ZV_COLOR_VIEW(zvColor)->setBackgroundColor(HkColorFrom8Bit(250, 200, 60));
  shootOnce(zvColor, "ZVColorView", 60, 30);

  GtkWidget* parent = ZVColorView::initWithFrame({0, 0, 60, 60});
  ZV_COLOR_VIEW(parent)->setBackgroundColor(HkColorFrom8Bit(250, 200, 60));
  // The skin view is clear, so it is drawn on a coloured parent. At (15, 15) and 30 x 30 it sits
  // in the middle of the 60 x 60 parent, and the picture named ZVSkinView is of the two together.
  GtkWidget* skin = ZVSkinView::initWithFrame({0, 0, 30, 30});
  ZV_SKIN_VIEW(skin)->setBackgroundColor(HkColorNamed("clearColor"));
  HK_VIEW(parent)->addSubview(skin, {15, 15, 30, 30});
  shootOnce(parent, "ZVSkinView", 60, 60);

  GtkWidget* title = TitleBarView::initWithFrame({0, 0, 240, 28});
  TITLE_BAR_VIEW(title)->setBackgroundColor(HkColorFrom8Bit(40, 40, 40));
  TITLE_BAR_VIEW(title)->setTitle(std::string("Fetchwell 下载"));
  shootOnce(title, "TitleBarView", 240, 28);

  GtkWidget* path = PathView::initWithFrame({0, 0, 240, 24});
  const std::string file = tmp + "/movie.mp4";
  // The file is made first, so that the path names something that exists when refreshPath gets it.
  fsys_write_file(file, "x");
  PATH_VIEW(path)->refreshPath(file);
  shootOnce(path, "PathView", 240, 24);
}

// Read as RRGGBBAA, 0x0d99fcff is the opaque form of the blue 13, 153, 252 used for other controls
// here.
HkImage SolidImage(int size, guint32 rgba) { return HkImageAdopt(HkSolidPixbuf(size, size, rgba)); }

// The save-folder pop-ups (over the folders of a temporary home) and the file-name row.
void PopUps(Sheet& s, const std::string& tmp) {
  const std::string home = tmp + "/home";
  for (const char* d : {"Downloads", "Desktop", "Videos", "Music", "Pictures", "Documents", "Projects"})
    std::filesystem::create_directories(home + "/" + d);
  // Set once the folders exist and before either pop-up is made, so that both start with this
  // home. The old value is not put back, so code that runs later in the process sees the temporary
  // home too.
  setenv("HOME", home.c_str(), 1);
  auto* path = ZV_POP_UP_PATH_BUTTON(ZVPopUpPathButton::init());
  path->updateItems();
  HkRender::Show(GTK_WIDGET(path), 180, 28);
  s.Shoot(GTK_WIDGET(path), "ZVPopUpPathButton", "normal", 180, 28);
  HkRender::Destroy(GTK_WIDGET(path));
  auto* recent = ZV_PATH_POPUP_BUTTON(ZVPathPopupButton::init());
  // One recent folder against a limit of 5, so the limit does not cut the list.
  recent->setRecentDirs(std::make_shared<std::vector<std::string>>(std::vector<std::string>{home + "/Projects"}));
  recent->setMaxRecentDirsCount(5);
  recent->reloadData();
  HkRender::Show(GTK_WIDGET(recent), 180, 28);
  s.Shoot(GTK_WIDGET(recent), "ZVPathPopupButton", "normal", 180, 28);
  HkRender::Destroy(GTK_WIDGET(recent));
  for (const char* state : {"normal", "checked"}) {
    auto* row = FILE_NAME_VIEW(FileNameView::initWithFrame({0, 0, 220, 26}));
    gtk_entry_set_text(GTK_ENTRY(row->fileNameTextField()), "movie.mp4");
    if (std::string(state) == "checked") gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(row->checkBox()), TRUE);
    HkRender::Show(GTK_WIDGET(row), 220, 26);
    s.Shoot(GTK_WIDGET(row), "FileNameView", state, 220, 26);
    HkRender::Destroy(GTK_WIDGET(row));
  }
}

// The side bar's rows and items, tiles, round buttons, the header cell, badges and the
// image view, each in its states.
void SidebarAndTiles(Sheet& s) {
  // One picture of a category row. The first three fields after the name go to the row's count,
  // hot flag and updateView argument, and selected to its own setter.
  struct RowState {
    const char* name;
    uint64_t count;
    bool hot, min, selected;
  };
  // "count" and "min-count" share the count 7, so those two pictures differ by the min flag alone.
  // The names must stay distinct, as they end up in the file names.
  const RowState rows[] = {{"normal", 0, false, false, false}, {"count", 7, false, false, false},
                           {"many", 120, false, false, false}, {"hot", 0, true, false, false},
                           {"min-count", 7, false, true, false}, {"selected", 3, false, false, true}};
  for (const RowState& r : rows) {
    auto* row = ZV_CATEGORY_ITEM_VIEW(ZVCategoryItemView::initWithFrame({0, 0, 160, 32}));
    row->setCount(r.count);
    row->setIsHot(r.hot);
    row->setSelected(r.selected);
    // Called after the setters, so the count, hot and selected values are in place when the view
    // is updated.
    row->updateView("", "Tasks", r.min);
    HkRender::Show(GTK_WIDGET(row), 160, 32);
    s.Shoot(GTK_WIDGET(row), "ZVCategoryItemView", r.name, 160, 32);
    HkRender::Destroy(GTK_WIDGET(row));
  }
  for (const char* state : {"normal", "selected", "badge"}) {
    // The item is drawn inside a plain view of its own size, so it is the bar that is shown, drawn
    // and destroyed here.
    GtkWidget* bar = HkView::initWithFrame({0, 0, 70, 60});
    auto* item = ZV_NAVIGATION_ITEM_VIEW(ZVNavigationItemView::initWithItemName("Tasks"));
    item->setImage(SolidImage(28, 0x949494ff));
    item->setAlternateImage(SolidImage(28, 0x00a1fcff));
    HK_VIEW(bar)->addSubview(GTK_WIDGET(item), {0, 0, 70, 60});
    HkRender::Show(bar, 70, 60);
    if (std::string(state) == "selected") item->setIsSelected(true);
    if (std::string(state) == "badge") item->setBadge(ZV_BADGE(ZVBadge::initWithLabel("new")));
    s.Shoot(bar, "ZVNavigationItemView", state, 70, 60);
    HkRender::Destroy(bar);
  }
  for (const char* state : {"normal", "hover", "pressed", "disabled", "style0"}) {
    auto* tile = ZV_APPS_BLOCK_VIEW(ZVAppsBlockView::initWithFrame({0, 0, 200, 140}));
    const GdkRGBA hover = HkColorFrom8Bit(230, 240, 255), press = HkColorFrom8Bit(200, 220, 250);
    tile->setColor("iconBackgroundHoverColor", hover);
    tile->setColor("iconBackgroundPressColor", press);
    tile->setColor("borderHoverColor", HkColorFrom8Bit(13, 153, 252));
    tile->setIcon(SolidImage(40, 0x0d99fcff));
    // Chosen before Show, unlike the hover, press and disabled states below, which act on a tile
    // already shown.
    if (std::string(state) == "style0") tile->setLayoutStyle(0);
    HkRender::Show(GTK_WIDGET(tile), 200, 140);
    if (std::string(state) == "hover") HkRender::Enter(GTK_WIDGET(tile), 70, 70);
    if (std::string(state) == "pressed") HkRender::Press(GTK_WIDGET(tile), 70, 70);
    if (std::string(state) == "disabled") tile->setEnable(false);
    s.Shoot(GTK_WIDGET(tile), "ZVAppsBlockView", state, 200, 140);
    HkRender::Destroy(GTK_WIDGET(tile));
  }
  for (const char* state : {"normal", "pressed", "disabled"}) {
    // Builds the button from XML, so its colours and text arrive as properties parsed from
    // strings. The text is markup itself, so its angle brackets are escaped: the property receives
    // a span element around "Open".
    const char* xml =
        "<interface><object class='ZVRoundButtonView' id='b'><property name='backgroundColor'>rgb(13,153,252)</property>"
        "<property name='backgroundColorOnPress'>rgb(10,120,200)</property>"
        "<property name='borderColor'>rgb(219,219,219)</property>"
        "<property name='attributeStringValue'>&lt;span foreground='white'&gt;Open&lt;/span&gt;</property>"
        "</object></interface>";
    GtkBuilder* builder = gtk_builder_new_from_string(xml, -1);
    GtkWidget* b = GTK_WIDGET(gtk_builder_get_object(builder, "b"));
    // gtk_builder_get_object gives no reference to the caller. Without this one, dropping the
    // builder on the next line could take the button with it.
    g_object_ref_sink(b);
    g_object_unref(builder);
    HkRender::Show(b, 90, 30);
    if (std::string(state) == "pressed") HkRender::Press(b, 45, 15);
    if (std::string(state) == "disabled") ZV_ROUND_BUTTON_VIEW(b)->setEnabled(false);
    s.Shoot(b, "ZVRoundButtonView", state, 90, 30);
    HkRender::Destroy(b);
    // Pairs with the g_object_ref_sink above. It comes after Destroy, so b stays valid through
    // that call.
    g_object_unref(b);
  }
  for (const char* state : {"normal", "sorted", "highlighted"}) {
    auto* cell = ZV_PROPERTY_TABLE_HEADER_CELL(ZVPropertyTableHeaderCell::initTextCell("Name"));
    // Tests for "not normal", so the highlighted cell has the arrow as well: it is the sorted look
    // plus the highlight.
    if (std::string(state) != "normal") cell->setAscendingTag(std::string(" ▲"));
    if (std::string(state) == "highlighted") cell->highlight(true);
    HkRender::Show(GTK_WIDGET(cell), 120, 24);
    s.Shoot(GTK_WIDGET(cell), "ZVPropertyTableHeaderCell", state, 120, 24);
    HkRender::Destroy(GTK_WIDGET(cell));
  }
  // 99 and 100 lie on either side of the step from two digits to three, and 0 is the empty case.
  // The pictures are named count0 to count100.
  for (uint64_t count : {0, 5, 42, 99, 100}) {
    auto* badge = BADGE_VIEW(BadgeView::initWithFrame({0, 0, 40, 16}));
    badge->setCount(count);
    HkRender::Show(GTK_WIDGET(badge), 40, 16);
    s.Shoot(GTK_WIDGET(badge), "BadgeView", "count" + std::to_string(count), 40, 16);
    HkRender::Destroy(GTK_WIDGET(badge));
  }
  auto* image = IMAGE_VIEW(ImageView::initWithFrame({0, 0, 40, 40}));
  // The image is 64 square and the view 40, so the picture shows what the view does with an image
  // larger than itself.
  image->setImage(SolidImage(64, 0x0d99fcff));
  HkRender::Show(GTK_WIDGET(image), 40, 40);
  s.Shoot(GTK_WIDGET(image), "ImageView", "normal", 40, 40);
  HkRender::Destroy(GTK_WIDGET(image));
}

}  // namespace

// The web view's pictures (hearthkit_contact_sheet_web.cpp).
void HkContactSheetWeb(const std::string& dir, std::vector<std::pair<std::string, HkSize>>& written);

// Exit codes: 2 for wrong usage, 1 when there is no display to draw on or a picture fails the
// check, 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  // A folder that already exists is no error, and ec keeps a failure from throwing. If the folder
  // cannot be made, its pictures cannot be opened later and are counted as bad.
  std::filesystem::create_directories(argv[1], ec);
  // Has to come before the first widget, since GTK widgets need an open display.
  if (!HkRender::Ready()) {
    std::fprintf(stderr, "hearthkit_contact_sheet: %s\n", HkRender::why().c_str());
    return 1;
  }
  // Lives until main returns, because Plain and PopUps put files and folders in it that their
  // widgets are given.
  FsysTempDir tmp;
  Sheet sheet;
  sheet.dir = argv[1];
  FlatButtons(sheet);
  LinkFields(sheet);
  Navigation(sheet);
  Plain(sheet, tmp.path());
  SidebarAndTiles(sheet);
  // Adds to the same list, so the web pictures go through the same check below.
  HkContactSheetWeb(sheet.dir, sheet.written);
  PopUps(sheet, tmp.path());  // last: it points HOME at a home of its own
  int bad = 0;
  for (const auto& [path, size] : sheet.written) {
    GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    // The null test must stay first: it keeps the size calls away from a file that could not be
    // loaded. The sizes are whole numbers held as doubles, so comparing them with int for equality
    // is exact.
    if (p == nullptr || gdk_pixbuf_get_width(p) != size.width || gdk_pixbuf_get_height(p) != size.height) {
      std::fprintf(stderr, "hearthkit_contact_sheet: %s is missing or of the wrong size\n", path.c_str());
      // Goes on after a bad picture, so that one run names them all.
      ++bad;
    }
    if (p != nullptr) g_object_unref(p);
  }
  // Counts the pictures asked for, bad ones included. The five FlatButton states, for instance,
  // add ten.
  std::printf("hearthkit_contact_sheet: %zu pictures in %s\n", sheet.written.size(), argv[1]);
  return bad == 0 ? 0 : 1;
}
