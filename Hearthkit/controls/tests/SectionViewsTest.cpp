// The background and section views: the colour view's background once assigned, the
// section's fill and separation line, children kept at bottom-left frames, and the tab
// strip's sliding under-bar on a stepped clock with its title colours.
#include <gtest/gtest.h>

#include "Hearthkit/controls/ColorView.h"
#include "Hearthkit/controls/NavigationView.h"
#include "Hearthkit/controls/SectionView.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "fakes/HkControlTest.h"

namespace {

// Each test draws a view into a shot and compares sampled pixels with the view's stored values,
// its redraw count or its frames. Shot rows count up from the bottom edge, as the subview frames
// do, so row 0 is the lowest. The line tests run one table of flags at two scales. The tab strip
// tests share a fixture of three buttons and move a stepped clock by hand, which makes the frames
// in the middle of a slide predictable.
const GdkRGBA kWhite{1, 1, 1, 1};
const GdkRGBA kBlack{0, 0, 0, 1};
const GdkRGBA kBlue{0, 0, 1, 1};
const GdkRGBA kRed{1, 0, 0, 1};
const GdkRGBA kClear{0, 0, 0, 0};

using SectionViews = HkControlTest;

// The getter reports white from the start although nothing is painted, so it cannot tell whether a
// colour was assigned. Assigning the same white makes the view paint: what counts is the
// assignment, not a change of value.
TEST_F(SectionViews, AColorViewShowsNothingUntilItsColourIsAssignedEvenTheDefaultWhite) {
  auto* view = COLOR_VIEW(Keep(ColorView::initWithFrame({0, 0, 40, 20})));
  EXPECT_TRUE(HkColorEqual(view->backgroundColor(), kWhite));
  EXPECT_FALSE(HkRender::Draw(GTK_WIDGET(view), 40, 20).InkBox(kClear));
  view->setBackgroundColor(kWhite);
  EXPECT_TRUE(HkColorIs(HkRender::Draw(GTK_WIDGET(view), 40, 20).At(20, 10), kWhite));
  // The property takes the colour by address, and the closing nullptr ends the argument list.
  g_object_set(view, "backgroundColor", &kRed, nullptr);
  HkShot shot = HkRender::Draw(GTK_WIDGET(view), 40, 20, 2, "ColorView-red");
  EXPECT_TRUE(HkColorIs(shot.At(0, 0), kRed));
  EXPECT_TRUE(HkColorIs(shot.At(39, 19), kRed));
}

TEST_F(SectionViews, AChildAtY0StaysOnTheBottomEdgeWhileTheParentGrows) {
  GtkWidget* parent = Keep(SectionView::initWithFrame({0, 0, 100, 50}));
  // The separation line runs through row 0, where this test samples, so it is switched off to
  // leave only the child and the white fill.
  SECTION_VIEW(parent)->setIsDrawSeparationLine(false);
  GtkWidget* child = ColorView::initWithFrame({0, 0, 20, 5});
  COLOR_VIEW(child)->setBackgroundColor(kRed);
  HK_VIEW(parent)->addSubview(child, {10, 0, 20, 5});
  // The sampled points stay the same for both heights. A child held at a fixed distance from the
  // top would be 30 rows higher in the second shot.
  for (int height : {50, 80}) {
    HkShot shot = HkRender::Draw(parent, 100, height);
    EXPECT_TRUE(HkColorIs(shot.At(15, 0), kRed)) << height;
    // The child covers x 10 to 29 and y 0 to 4, so (29, 4) is its last pixel, while (15, 5) and
    // (9, 0) lie just outside it.
    EXPECT_TRUE(HkColorIs(shot.At(29, 4), kRed)) << height;
    EXPECT_TRUE(HkColorIs(shot.At(15, 5), kWhite)) << height;
    EXPECT_TRUE(HkColorIs(shot.At(9, 0), kWhite)) << height;
  }
}

struct LineRow {
  const char* name;
  bool draw, dashed;
};
class SectionLine : public SectionViews, public ::testing::WithParamInterface<LineRow> {};

// A black line on white over 200 x 40: from (0, 0) to (200, 1), so row 0 is covered
// fully mid-way, half at the left end, and row 1 only towards the right end.
TEST_P(SectionLine, FillsAndDrawsTheLineFromTheBottomLeftRisingOnePoint) {
  const LineRow& row = GetParam();
  auto* view = SECTION_VIEW(Keep(SectionView::initWithFrame({0, 0, 200, 40})));
  view->setSeparationLineColor(kBlack);
  view->setIsDashLine(row.dashed);
  view->setIsDrawSeparationLine(row.draw);
  for (int scale : {1, 2}) {
    HkShot shot = HkRender::Draw(GTK_WIDGET(view), 200, 40, scale, (std::string("SectionView-") + row.name).c_str());
    EXPECT_TRUE(HkColorIs(shot.At(100, 20), kWhite));
    EXPECT_TRUE(HkColorIs(shot.At(100, 2), kWhite));
    // With no line, dashed has no effect and the pixel checks below do not apply. The continue
    // still lets the second scale run.
    if (!row.draw) {
      EXPECT_FALSE(shot.InkBox(kWhite, 0.02)) << "only the fill";
      continue;
    }
    // The line's centre rises from 0 to 1 over 200 points. At x 100 it is at 0.5, so a line one
    // point thick fills row 0 and leaves row 1 white. At x 197 it is near 0.985 and reaches about
    // half of row 1. Both places also fall in a drawn part of the dash pattern, since 100 and 197
    // leave 0 and 1 when divided by 4.
    EXPECT_TRUE(HkColorIs(shot.At(100, 0), kBlack, 0.05)) << scale;
    EXPECT_TRUE(HkColorIs(shot.At(100, 1), kWhite, 0.05));
    EXPECT_TRUE(HkColorIs(shot.At(1, 1), kWhite, 0.05));
    EXPECT_FALSE(HkShot::Near(shot.At(197, 1), kWhite, 0.1)) << "the end lies one point higher";
    // 2 points drawn, 2 blank, from the start.
    EXPECT_EQ(HkShot::Near(shot.At(102, 0), kWhite, 0.05), row.dashed) << scale;
    EXPECT_EQ(HkShot::Near(shot.At(103, 0), kWhite, 0.05), row.dashed) << scale;
    EXPECT_TRUE(HkColorIs(shot.At(104, 0), kBlack, 0.08));
  }
}

const LineRow kLineRows[] = {{"solid", true, false}, {"dashed", true, true}, {"no_line", false, false}};
INSTANTIATE_TEST_SUITE_P(Rows, SectionLine, ::testing::ValuesIn(kLineRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SectionViews, ColourSetsRedrawAndTheFlagsWaitForTheNextRedraw) {
  auto* view = SECTION_VIEW(Keep(SectionView::initWithFrame({0, 0, 200, 40})));
  HkView* base = &view->parent_instance;
  // Defaults: white fill, a line in the control highlight colour.
  HkShot shot = HkRender::Draw(GTK_WIDGET(view), 200, 40);
  EXPECT_TRUE(HkColorIs(shot.At(100, 0), HkColorNamed("controlHighlightColor"), 0.03));
  // The request count only has meaning as a difference, so it is read after the first draw and
  // compared from there.
  const int before = base->displayRequests();
  view->setIsDashLine(true);
  view->setIsDrawSeparationLine(false);
  EXPECT_EQ(base->displayRequests(), before);
  view->setBackgroundColor(kBlue);
  EXPECT_EQ(base->displayRequests(), before + 1);
  view->setSeparationLineColor(kBlack);
  EXPECT_EQ(base->displayRequests(), before + 2);
  // Interface files set them by name.
  auto* fromFile = SECTION_VIEW(FromFile("SectionView",
                                         "<property name='backgroundColor'>rgb(255,0,0)</property>"
                                         "<property name='isDrawSeparationLine'>False</property>"));
  EXPECT_TRUE(HkColorEqual(fromFile->backgroundColor(), kRed));
  EXPECT_FALSE(fromFile->isDrawSeparationLine());
}

// Three buttons: (0, 2, 100, 26), (120, 2, 80, 26), (220, 2, 80, 26) in a 300 x 30 strip.
class TabStrip : public SectionViews {
 protected:
  void SetUp() override {
    SectionViews::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before any widget is made.
    if (IsSkipped() || HasFatalFailure()) return;
    nav_ = NAVIGATION_VIEW(Keep(NavigationView::initWithFrame({0, 0, 300, 30})));
    const HkRect frames[] = {{0, 2, 100, 26}, {120, 2, 80, 26}, {220, 2, 80, 26}};
    const char* titles[] = {"Tasks", "Done", "Trash"};
    for (int i = 0; i < 3; ++i) {
      buttons_[i] = gtk_button_new_with_label(titles[i]);
      HK_VIEW(nav_)->addSubview(buttons_[i], frames[i]);
    }
    HkRender::Show(GTK_WIDGET(nav_), 300, 30);
  }
  // The presentation frame is where the bar appears at the clock's current time, unlike frameOf,
  // which gives the target as soon as a move starts. The bar exists only after the first move.
  HkRect Bar() const { return HK_VIEW(nav_)->presentationFrameOf(nav_->bar()); }
  // The title's foreground colour, or nullopt.
  std::optional<GdkRGBA> TitleColour(int i) const {
    PangoAttrList* list = gtk_label_get_attributes(GTK_LABEL(gtk_bin_get_child(GTK_BIN(buttons_[i]))));
    if (list == nullptr) return std::nullopt;
    // A new iterator stands on the first range of the text, so this reads the colour at the start
    // of the title.
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND));
    std::optional<GdkRGBA> out;
    // Pango stores 16-bit channels, so 65535 becomes 1.0. The colour is copied out before the
    // iterator goes; the list belongs to the label and is not released here.
    if (fg != nullptr) out = GdkRGBA{fg->color.red / 65535.0, fg->color.green / 65535.0, fg->color.blue / 65535.0, 1};
    pango_attr_iterator_destroy(it);
    return out;
  }
  HkStepClock clock_;
  NavigationView* nav_ = nullptr;
  GtkWidget* buttons_[3] = {};
};

// The tolerance absorbs rounding in interpolated frames. A failure is reported at these lines, not
// at the caller's, and does not stop the test.
void ExpectFrame(const HkRect& got, const HkRect& want) {
  EXPECT_NEAR(got.x, want.x, 0.01);
  EXPECT_NEAR(got.y, want.y, 0.01);
  EXPECT_NEAR(got.width, want.width, 0.01);
  EXPECT_NEAR(got.height, want.height, 0.01);
}

TEST_F(TabStrip, TheFirstMoveMakesTheBarAtTheLeftAndSlidesItUnderTheButtonIn03Seconds) {
  EXPECT_EQ(nav_->bar(), nullptr);
  nav_->moveUnderBarTo(buttons_[1]);
  ASSERT_NE(nav_->bar(), nullptr);
  ExpectFrame(Bar(), {0, 0, 100, 2});
  ExpectFrame(HK_VIEW(nav_)->frameOf(nav_->bar()), {120, 0, 80, 2});  // the model frame at once
  HkShot start = HkRender::Draw(GTK_WIDGET(nav_), 300, 30, 1, "NavigationView-start");
  EXPECT_TRUE(HkColorIs(start.At(50, 0), kBlue));
  EXPECT_TRUE(HkColorIs(start.At(50, 1), kBlue));
  // Ease in, ease out: a quarter of the time covers about an eighth of the way, half the
  // time half of it.
  clock_.Advance(0.075);
  const double quarter = HkTimingValue(HkTiming::EaseInEaseOut, 0.25);
  EXPECT_NEAR(quarter, 0.129, 0.005);
  // With the eased value near 0.129, x is about 15.5 and the width about 97.4. Position and width
  // follow the same curve.
  ExpectFrame(Bar(), {120 * quarter, 0, 100 - 20 * quarter, 2});
  clock_.Advance(0.075);
  // Half way the bar spans x 60 to 150, which is why 61 and 149 are sampled as blue and 55 as not
  // blue.
  ExpectFrame(Bar(), {60, 0, 90, 2});
  HkShot half = HkRender::Draw(GTK_WIDGET(nav_), 300, 30, 2, "NavigationView-half");
  EXPECT_TRUE(HkColorIs(half.At(61, 0), kBlue));
  EXPECT_TRUE(HkColorIs(half.At(149, 1), kBlue));
  EXPECT_FALSE(HkShot::Near(half.At(55, 0), kBlue, 0.1));
  // The three steps add up to 0.3 seconds, the whole slide. The bar then spans 120 to 200, so 119
  // and 200 are the first pixels outside it.
  clock_.Advance(0.15);
  ExpectFrame(Bar(), {120, 0, 80, 2});
  EXPECT_FALSE(HK_VIEW(nav_)->animating());
  HkShot end = HkRender::Draw(GTK_WIDGET(nav_), 300, 30, 1, "NavigationView-end");
  EXPECT_TRUE(HkColorIs(end.At(120, 0), kBlue));
  EXPECT_TRUE(HkColorIs(end.At(199, 1), kBlue));
  EXPECT_FALSE(HkShot::Near(end.At(119, 0), kBlue, 0.1));
  EXPECT_FALSE(HkShot::Near(end.At(200, 0), kBlue, 0.1));
}

TEST_F(TabStrip, TheChosenTitleTakesTheBarColourAndTheOtherButtonsGrey) {
  // The clock is not advanced here: the titles change colour when the move starts, not when the
  // bar arrives.
  nav_->moveUnderBarTo(buttons_[1]);
  ASSERT_TRUE(TitleColour(1));
  EXPECT_TRUE(HkColorIs(*TitleColour(1), kBlue));
  EXPECT_TRUE(HkColorIs(*TitleColour(0), HkColorNamed("grayColor")));
  EXPECT_TRUE(HkColorIs(*TitleColour(2), HkColorNamed("grayColor")));
  // The bar itself is no button and keeps its colour.
  EXPECT_TRUE(HkColorEqual(COLOR_VIEW(nav_->bar())->backgroundColor(), kBlue));
}

TEST_F(TabStrip, ALaterColourOrWidthActsAtTheNextMoveAndNeverRecoloursTheBar) {
  nav_->moveUnderBarTo(buttons_[0]);
  // One second is well past the 0.3-second slide, so the second move starts from a bar at rest.
  clock_.Advance(1);
  nav_->setUnderBarColor(kRed);
  // The value is written 4.0 because a variable argument list would pass a plain 4 as an int where
  // a double is read.
  g_object_set(nav_, "underBarWidth", 4.0, nullptr);
  EXPECT_TRUE(HkColorIs(*TitleColour(0), kBlue));  // nothing until the next move
  // The next move, through the button's own signal.
  g_signal_connect(buttons_[2], "clicked", G_CALLBACK(NavigationView_moveUnderBarTo), nav_);
  // The clicked signal passes the button first and nav_ as user data, so the button itself tells
  // the strip where to move.
  gtk_button_clicked(GTK_BUTTON(buttons_[2]));
  EXPECT_TRUE(HkColorIs(*TitleColour(2), kRed));
  EXPECT_TRUE(HkColorIs(*TitleColour(0), HkColorNamed("grayColor")));
  clock_.Advance(1);
  ExpectFrame(Bar(), {220, 0, 80, 4});
  HkShot shot = HkRender::Draw(GTK_WIDGET(nav_), 300, 30, 1, "NavigationView-later");
  // Row 3 is the top row of the 4-point bar, so this pixel shows both that the new width was used
  // and that the new colour was not.
  EXPECT_TRUE(HkColorIs(shot.At(250, 3), kBlue));  // the bar's colour of the first move
}

}  // namespace
