// The side bar's category row (count pill, "99" with the main bundle's "moreTask" image,
// HOT mark, both layouts, when it redraws, hover to the delegate) and the navigation
// item (selection image and colour, the press animation on a stepped clock, hidden
// items, badges).
#include <gtest/gtest.h>

#include <filesystem>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkMouseDelegates.h"
#include "Hearthkit/controls/sidebar/ZVBadge.h"
#include "Hearthkit/controls/sidebar/ZVCategoryItemView.h"
#include "Hearthkit/controls/sidebar/ZVNavigationItemView.h"
#include "fakes/HkControlTest.h"
#include "fakes/HkHomeFixture.h"

namespace {

// The tests find coloured areas in drawn shots and compare their boxes, in points from the bottom
// left, with the expected layout. The category row tests set values through setters that only
// store, then draw, and count redraw requests to tell storing from updating. The navigation item
// tests place an item on a parent, press or select it, and step a clock through its animation.
// Images are plain blocks of one colour, so finding a colour in a shot tells which image was drawn
// and where.
const GdkRGBA kRed = HkColorNamed("systemRedColor");
const GdkRGBA kWhite = HkColorNamed("whiteColor");
const GdkRGBA kClear{0, 0, 0, 0};
const GdkRGBA kGreen = HkColorFrom8Bit(0, 200, 0);
const GdkRGBA kBlue = HkColorFrom8Bit(0, 0, 200);

class CategoryRowTest : public HkControlTest {
 protected:
  // The constructor runs before SetUp and the test body, so the bundle variable is set before any
  // row is made.
  CategoryRowTest() {
    // The main bundle with a green "moreTask" image.
    const std::string bundle = home_.scratch("bundle");
    // The directory has to exist first, because saving a pixbuf does not create it.
    std::filesystem::create_directories(bundle + "/Resources");
    // The bytes are red, green, blue and alpha: 0xc8 is 200, which matches kGreen.
    GdkPixbuf* more = HkSolidPixbuf(10, 10, 0x00c800ff);
    gdk_pixbuf_save(more, (bundle + "/Resources/moreTask.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(more);
    home_.Set("HEARTHKIT_MAIN_BUNDLE", bundle);
  }
  // These setters store without asking for a redraw, so the values show up when the caller next
  // draws the row.
  ZVCategoryItemView* Row(uint64_t count, bool hot, bool min) {
    auto* row = ZV_CATEGORY_ITEM_VIEW(Keep(ZVCategoryItemView::initWithFrame({0, 0, 160, 32})));
    row->setCount(count);
    row->setIsHot(hot);
    row->setIsMinMode(min);
    return row;
  }
  HkHomeFixture home_;
};

// A red width of 0 demands that no red appears at all; the image and text checks are then not
// reached.
struct PillRow {
  const char* label;
  uint64_t count;
  bool hot, min;
  GdkRectangle red;  // the red area's box; width 0: none
  bool more;         // the "moreTask" image at kMoreBounds
};
// Counts of 100 and 12345 share one box because both show "99" and the image, which makes the pill
// 28 wide instead of 20. A count of 7 with the hot flag gives the same box as 7 without it, so the
// count wins. Narrow mode moves the mark to the left.
const PillRow kPills[] = {
    {"one digit", 7, false, false, {115, 4, 20, 16}, false},
    {"hundred", 100, false, false, {115, 4, 28, 16}, true},
    {"many", 12345, false, false, {115, 4, 28, 16}, true},
    {"hot", 0, true, false, {115, 8, 19, 12}, false},
    {"hot narrow", 0, true, true, {30, 15, 19, 12}, false},
    {"count beats hot", 7, true, false, {115, 4, 20, 16}, false},
    {"count narrow", 7, false, true, {31, 13, 20, 16}, false},
    {"nothing", 0, false, false, {0, 0, 0, 0}, false},
};

class CategoryPills : public CategoryRowTest, public ::testing::WithParamInterface<PillRow> {};

TEST_P(CategoryPills, DrawsThePillOrTheMarkWhereTheLayoutPutsIt) {
  const PillRow& r = GetParam();
  ZVCategoryItemView* row = Row(r.count, r.hot, r.min);
  for (int scale : {1, 2}) {
    HkShot shot = HkRender::Draw(GTK_WIDGET(row), 160, 32, scale, "ZVCategoryItemView");
    auto red = shot.BoxOf(kRed, 0.08);
    if (r.red.width == 0) {
      EXPECT_FALSE(red) << r.label;
      continue;
    }
    ASSERT_TRUE(red) << r.label;
    // The box may be off by a point or so, since blended pixels at the rounded edge need not count
    // as red.
    EXPECT_NEAR(red->x, r.red.x, 1) << r.label << " @" << scale;
    EXPECT_NEAR(red->y, r.red.y, 1) << r.label;
    EXPECT_NEAR(red->width, r.red.width, 1.5) << r.label;
    EXPECT_NEAR(red->height, r.red.height, 1.5) << r.label;
    // This compares in both directions: the green image must also be absent when the row of the
    // table does not expect it.
    EXPECT_EQ(shot.BoxOf(kGreen, 0.1).has_value(), r.more) << r.label;
    if (r.more) {
      auto green = shot.BoxOf(kGreen, 0.1);
      EXPECT_EQ(green->x, 133);
      EXPECT_EQ(green->y, 9);
      EXPECT_EQ(green->width, 5);
      EXPECT_EQ(green->height, 5);
    }
    // White text inside the mark: for counts, in the first 20 points of the pill.
    int whiteMin = 1 << 30, whiteMax = -1;
    for (int x = r.red.x; x < r.red.x + r.red.width; ++x)
      for (int y = r.red.y; y < r.red.y + r.red.height; ++y)
        if (HkShot::Near(shot.At(x, y), kWhite, 0.25)) whiteMin = std::min(whiteMin, x), whiteMax = std::max(whiteMax, x);
    ASSERT_GE(whiteMax, 0) << r.label;
    if (r.count > 0) {
      EXPECT_GE(whiteMin, r.red.x + 1) << r.label;
      EXPECT_LE(whiteMax, r.red.x + 19) << r.label;
      // The 1 is added because whiteMax is the last white pixel, not the edge after it. In a pill
      // at x 115, white from 121 to 128 gives (121 + 128 + 1) / 2 = 125, the middle of the first
      // 20 points.
      EXPECT_NEAR((whiteMin + whiteMax + 1) / 2.0, r.red.x + 10, 1.5) << r.label;  // centred in 20 points
    }
  }
}
INSTANTIATE_TEST_SUITE_P(All, CategoryPills, ::testing::ValuesIn(kPills),
                         [](const auto& info) {
                           std::string n = info.param.label;
                           // Test names may hold only letters, digits and underscores, so "hot
                           // narrow" becomes "hot_narrow". The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& c : n) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

TEST_F(CategoryRowTest, SelectedTitleIsWhiteWithItsShadowAndTheIconComesFromItsFile) {
  ZVCategoryItemView* row = Row(0, false, false);
  const std::string icon = home_.scratch("icon.png");
  // The source is 36 pixels wide but is expected at 18 and later at 24 points, so the checks also
  // cover scaling.
  GdkPixbuf* blue = HkSolidPixbuf(36, 36, 0x0000c8ff);
  gdk_pixbuf_save(blue, icon.c_str(), "png", nullptr, nullptr);
  g_object_unref(blue);
  row->updateView(icon, "Tasks", false);
  HkShot plain = HkRender::Draw(GTK_WIDGET(row), 160, 24);
  auto iconBox = plain.BoxOf(kBlue);
  ASSERT_TRUE(iconBox);
  EXPECT_EQ(iconBox->x, 18);
  EXPECT_EQ(iconBox->y, 4);
  EXPECT_EQ(iconBox->width, 18);
  EXPECT_EQ(iconBox->height, 18);
  EXPECT_GT(plain.Count(ZVCategoryItemView::kFontNormal(), 0.08), 0);
  // No white before the selection means that the white counted afterwards comes from the selected
  // title.
  EXPECT_EQ(plain.Count(kWhite, 0.05), 0);
  row->setSelected(true);
  HkShot selected = HkRender::Draw(GTK_WIDGET(row), 160, 24, 1, "ZVCategoryItemView-selected");
  EXPECT_GT(selected.Count(kWhite, 0.05), 0);
  EXPECT_GT(selected.Count(ZVCategoryItemView::kFontShadow(), 0.05), 0);
  EXPECT_EQ(selected.Count(ZVCategoryItemView::kFontNormal(), 0.05), 0);
  auto title = selected.BoxOf(kWhite, 0.05);
  // The icon ends at 18 + 18 = 36, so a title starting at 45 or later stays clear of it.
  EXPECT_GE(title->x, 45);
  // In min mode the icon takes (17, 0, 24, 24).
  row->updateView(icon, "Tasks", true);
  auto minIcon = HkRender::Draw(GTK_WIDGET(row), 160, 24).BoxOf(kBlue);
  ASSERT_TRUE(minIcon);
  EXPECT_EQ(minIcon->x, 17);
  EXPECT_EQ(minIcon->y, 0);
  EXPECT_EQ(minIcon->width, 24);
  // A path that does not load draws no icon.
  row->updateView(home_.scratch("missing.png"), "", false);
  EXPECT_FALSE(HkRender::Draw(GTK_WIDGET(row), 160, 24).BoxOf(kBlue));
}

TEST_F(CategoryRowTest, OnlyUpdateViewRedrawsTheSettersStore) {
  ZVCategoryItemView* row = Row(0, false, false);
  HkRender::Show(GTK_WIDGET(row), 160, 24);
  // Reading the count after the row is shown leaves the requests made by showing it out of the
  // comparison.
  const int before = row->parent_instance.displayRequests();
  row->setCount(5);
  row->setSelected(true);
  row->setIsHot(true);
  // The cast makes the variable argument list carry a 64-bit value, which is what is read back for
  // this property.
  g_object_set(row, "title", "Done", "count", static_cast<guint64>(9), nullptr);
  EXPECT_EQ(row->parent_instance.displayRequests(), before);
  EXPECT_EQ(row->count(), 9u);
  row->updateView("", "Done", false);
  EXPECT_EQ(row->parent_instance.displayRequests(), before + 1);
}

// Answers both hover interfaces and records the calls in order, so one string comparison shows
// missing, repeated and swapped events.
class Hover : public HkMouseEnteredResponder, public HkMouseExitedResponder {
 public:
  void mouseEntered(GtkWidget*, const GdkEvent*) override { events += "in "; }
  void mouseExited(GtkWidget*, const GdkEvent*) override { events += "out "; }
  std::string events;
};

TEST_F(CategoryRowTest, HoverGoesToTheDelegateOverTheCurrentBounds) {
  ZVCategoryItemView* row = Row(0, false, false);
  auto hover = std::make_shared<Hover>();
  row->setDelegate(hover);
  HkRender::Show(GTK_WIDGET(row), 160, 24);
  HkRender::Enter(GTK_WIDGET(row), 10, 10);
  HkRender::Leave(GTK_WIDGET(row), 10, 10);
  HkRender::Show(GTK_WIDGET(row), 240, 24);  // wider
  // x 200 lies outside the old width of 160, so this event reaches the delegate only if the hover
  // area followed the new size.
  HkRender::Enter(GTK_WIDGET(row), 200, 10);
  HkRender::Leave(GTK_WIDGET(row), 200, 10);
  EXPECT_EQ(hover->events, "in out in out ");
  // A delegate that answers neither is skipped.
  auto plain = std::make_shared<HkObject>();
  row->setDelegate(plain);
  // There is no expectation to check: the test passes if the event gets through without a crash.
  HkRender::Enter(GTK_WIDGET(row), 10, 10);
}

class NavigationItemTest : public HkControlTest {
 protected:
  // An item on a 100 x 80 parent at (10, 10), with a red image and a green alternate.
  ZVNavigationItemView* Item() {
    parent_ = Keep(HkView::initWithFrame({0, 0, 100, 80}));
    auto* item = ZV_NAVIGATION_ITEM_VIEW(ZVNavigationItemView::initWithItemName("Tasks"));
    item->setImage(HkImageAdopt(HkSolidPixbuf(28, 28, 0xff0000ff)));
    item->setAlternateImage(HkImageAdopt(HkSolidPixbuf(28, 28, 0x00c800ff)));
    HK_VIEW(parent_)->addSubview(GTK_WIDGET(item), {10, 10, 70, 60});
    return item;
  }
  // The whole parent is drawn, so positions in the shot are 10 more in x and y than positions in
  // the item.
  HkShot Draw(const char* name = nullptr) { return HkRender::Draw(parent_, 100, 80, 1, name); }
  HkStepClock clock_;
  GtkWidget* parent_ = nullptr;
};

// Answers a press by selecting the item, so the press and the selection it leads to can be checked
// together; asked counts the requests.
class Selector : public ZVNavigationItemDelegate {
 public:
  void setSelectedItem(ZVNavigationItemView* item) override {
    ++asked;
    item->setIsSelected(true);
  }
  int asked = 0;
};

TEST_F(NavigationItemTest, SelectionSwapsTheImageColoursTheNameAndPlaysOneShrink) {
  ZVNavigationItemView* item = Item();
  ASSERT_TRUE(item->hasLabel());  // made when the item got its parent
  auto selector = std::make_shared<Selector>();
  item->setDelegate(selector);
  HkShot plain = Draw();
  // The icon: 28 x 28 centred over the 22-point label: (10 + 21, 10 + 22).
  auto red = plain.BoxOf(HkColorFrom8Bit(255, 0, 0));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->x, 31);
  EXPECT_EQ(red->y, 32);
  EXPECT_EQ(red->width, 28);
  EXPECT_GT(plain.Count(item->deSelectedColor(), 0.1), 0);
  // The point is given in the item's own coordinates: (35, 30) is the middle of its 70 x 60 frame.
  HkRender::Press(GTK_WIDGET(item), 35, 30);
  EXPECT_EQ(selector->asked, 1);
  ASSERT_TRUE(item->isSelected());
  ASSERT_NE(item->animationForKey(ZVNavigationItemView::kAnimationKey), nullptr);
  const HkAnimationTiming* a = item->animationForKey(ZVNavigationItemView::kAnimationKey);
  // The duration covers one direction. As the animation reverses, the shrink and the return take
  // 0.2 seconds together.
  EXPECT_DOUBLE_EQ(a->duration, 0.1);
  EXPECT_TRUE(a->autoreverses);
  EXPECT_EQ(a->timing, HkTiming::EaseInEaseOut);
  // After 0.1 seconds the animation is at its turning point, where the icon is smallest: 28 * 0.85
  // = 23.8 points wide.
  clock_.Advance(0.1);
  HkShot shrunk = Draw("ZVNavigationItemView-pressed");
  auto green = shrunk.BoxOf(HkColorFrom8Bit(0, 200, 0));
  ASSERT_TRUE(green);
  EXPECT_FALSE(shrunk.BoxOf(HkColorFrom8Bit(255, 0, 0)));
  EXPECT_NEAR(green->width, 28 * 0.85, 1.2);
  // The full icon starts at (31, 32) and is 28 wide, so its centre is (45, 46). Shrinking about
  // any other point would move it.
  EXPECT_NEAR(green->x + green->width / 2.0, 45, 1);  // about the centre
  EXPECT_NEAR(green->y + green->height / 2.0, 46, 1);
  clock_.Advance(0.1);
  HkShot whole = Draw("ZVNavigationItemView-selected");
  auto back = whole.BoxOf(HkColorFrom8Bit(0, 200, 0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 28);
  EXPECT_EQ(back->x, 31);
  EXPECT_GT(whole.Count(item->selectedColor(), 0.1), 0);
  EXPECT_TRUE(HkColorIs(item->selectedColor(), HkColorFrom8Bit(0, 161, 252)));
  // Once the 0.2 seconds have passed the animation is no longer found under its key, so the key
  // also tells whether one is running.
  EXPECT_EQ(item->animationForKey(ZVNavigationItemView::kAnimationKey), nullptr);
  // Deselection swaps back without an animation.
  item->setIsSelected(false);
  EXPECT_EQ(item->animationForKey(ZVNavigationItemView::kAnimationKey), nullptr);
  HkShot again = Draw();
  EXPECT_EQ(again.BoxOf(HkColorFrom8Bit(255, 0, 0))->width, 28);
  EXPECT_EQ(again.Count(item->selectedColor(), 0.1), 0);
}

TEST_F(NavigationItemTest, AHiddenItemRecordsTheSelectionOnly) {
  ZVNavigationItemView* item = Item();
  Draw();
  gtk_widget_hide(GTK_WIDGET(item));
  item->setIsSelected(true);
  EXPECT_TRUE(item->isSelected());
  EXPECT_EQ(item->animationForKey(ZVNavigationItemView::kAnimationKey), nullptr);
  // The image view still holds the normal image although isSelected is already true: while hidden,
  // the stored state and the picture may differ.
  EXPECT_EQ(item->imageView()->image(), item->image());
  // The next update brings it in line.
  item->setSelectedColor(HkColorFrom8Bit(0, 161, 252));
  EXPECT_EQ(item->imageView()->image(), item->alternateImage());
}

TEST_F(NavigationItemTest, BeforeTheLabelExistsUpdateChangesTheImageAndALongerNameDoesNotFail) {
  auto* item = ZV_NAVIGATION_ITEM_VIEW(Keep(ZVNavigationItemView::initWithItemName("Go")));
  item->setImage(HkImageAdopt(HkSolidPixbuf(28, 28, 0xff0000ff)));
  EXPECT_FALSE(item->hasLabel());
  EXPECT_EQ(item->imageView()->image(), item->image());
  // Asking for the label creates it, with the name the item has at this moment. The later
  // setItemName leaves its text at "Go", so name and label differ in length when the selection
  // colours it.
  item->labelView();
  item->setItemName("A much longer name");
  item->setIsSelected(true);  // colours at most the label's two characters
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(item->labelView())), "Go");
}

TEST_F(NavigationItemTest, ABadgeIsSetReplacedAndRemoved) {
  ZVNavigationItemView* item = Item();
  auto* first = ZV_BADGE(ZVBadge::initWithLabel("1"));
  item->setBadge(first);
  HkShot shot = Draw("ZVBadge");
  // (30, 36, 12, 12) in the item at (10, 10): a red circle.
  EXPECT_TRUE(HkColorIs(shot.At(46, 52), HkColorNamed("systemRedColor")));
  EXPECT_TRUE(HkColorIs(shot.At(40, 46), HkColorFrom8Bit(255, 0, 0)));  // the icon at the circle's corner
  // The extra reference keeps the first badge alive after it is replaced, so its parent can still
  // be read; it is released below.
  g_object_ref(first);
  auto* second = ZV_BADGE(ZVBadge::initWithLabel("2"));
  item->setBadge(second);
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(first)), nullptr);
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(second)), GTK_WIDGET(item));
  g_object_unref(first);
  second->setLabel("3");
  EXPECT_EQ(second->label(), "3");
  item->setBadge(nullptr);
  EXPECT_EQ(item->badge(), nullptr);
  // The icon's own red shows here once the badge is gone, so the check depends on that red
  // differing from the system red.
  EXPECT_FALSE(HkColorIs(Draw().At(46, 52), HkColorNamed("systemRedColor")));
}

}  // namespace
