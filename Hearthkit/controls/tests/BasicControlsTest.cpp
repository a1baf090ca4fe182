// The basic controls: the rounded button and its title colour, the speech-bubble tip,
// the field hint that goes after a second, window centring, and the slim scroller.
#include <gtest/gtest.h>

#include <chrono>

#include "Hearthkit/controls/HkWindowExtension.h"
#include "Hearthkit/controls/ZVButton.h"
#include "Hearthkit/controls/ZVScroller.h"
#include "Hearthkit/controls/ZVTextField.h"
#include "Hearthkit/controls/ZVToolTip.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "fakes/HkControlTest.h"

namespace {

const GdkRGBA kClear{0, 0, 0, 0};
const GdkRGBA kRed{1, 0, 0, 1};
const GdkRGBA kBlue{0, 0, 1, 1};

class BasicControls : public HkControlTest {
 protected:
  // A real window on the X server at (x, y), w x h, mapped.
  GtkWidget* Window(int x, int y, int w, int h, bool show = true) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), w, h);
    gtk_window_move(GTK_WINDOW(win), x, y);
    if (show) gtk_widget_show_all(win);
    KeepWindow(win);
    // Mapping is completed by events, so the loop has to run before the window's place can be
    // relied on. With show false the condition holds at once.
    WaitFor([&] { return !show || gtk_widget_get_mapped(win); });
    return win;
  }
  // Runs the main loop until cond holds (at most 10 s).
  template <typename F>
  static bool WaitFor(F cond) {
    // The steady clock keeps the limit right even if the system time is changed during a wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // FALSE keeps the iteration from blocking, so the deadline is also checked when no event
      // arrives; the short sleep keeps the loop from spinning.
      gtk_main_iteration_do(FALSE);
      g_usleep(1000);
    }
    return true;
  }
};

// Reads the title's colour from the attributes of the button's child, which must be a GtkLabel.
// The iterator starts at the first range, and only that one is looked at. Without attributes, or
// without a foreground there, the result is empty. Pango keeps 16 bits per channel, hence the
// division: 65535 becomes 1.0. The alpha is fixed at 1.
std::optional<GdkRGBA> LabelColour(GtkWidget* button) {
  PangoAttrList* list = gtk_label_get_attributes(GTK_LABEL(gtk_bin_get_child(GTK_BIN(button))));
  if (list == nullptr) return std::nullopt;
  PangoAttrIterator* it = pango_attr_list_get_iterator(list);
  auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND));
  std::optional<GdkRGBA> out;
  if (fg != nullptr) out = GdkRGBA{fg->color.red / 65535.0, fg->color.green / 65535.0, fg->color.blue / 65535.0, 1};
  pango_attr_iterator_destroy(it);
  return out;
}

TEST_F(BasicControls, AButtonShowsItsBackgroundOnlyOnceSetWithRadius3AndItsTitleInTitleColour) {
  auto* button = ZV_BUTTON(FromFile("ZVButton", "<property name='titleColor'>rgb(0,0,255)</property>"
                                                "<property name='title'>Retry</property>"));
  EXPECT_EQ(button->cornerRadius(), 3.0);
  EXPECT_FALSE(button->shownBackground());
  ASSERT_TRUE(LabelColour(GTK_WIDGET(button)));
  EXPECT_TRUE(HkColorIs(*LabelColour(GTK_WIDGET(button)), kBlue));  // the colour set before the title
  HkShot bare = HkRender::Draw(GTK_WIDGET(button), 100, 40);
  ASSERT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(button)), 40);
  // This point lies left of the centred title and inside the rounded corners, so it shows the
  // background alone.
  EXPECT_EQ(bare.At(5, 12).alpha, 0);  // no background, not even white
  button->setTitle("Again");
  EXPECT_TRUE(HkColorIs(*LabelColour(GTK_WIDGET(button)), kBlue));  // a later title keeps it
  g_object_set(button, "backgroundColor", &kRed, nullptr);
  // The same positions are expected to hold at both scales, so a drawing that mixes up points and
  // pixels fails at scale 2.
  for (int scale : {1, 2}) {
    HkShot shot = HkRender::Draw(GTK_WIDGET(button), 100, 40, scale, "ZVButton-red");
    EXPECT_TRUE(HkColorIs(shot.At(5, 12), kRed));
    EXPECT_LT(shot.At(0, 0).alpha, 0.5);  // the rounded corners
    EXPECT_LT(shot.At(99, 39).alpha, 0.5);
    EXPECT_TRUE(HkColorIs(shot.At(1, 3), kRed, 0.1));
    // The inset leaves out the outermost points, where the transparent corners would otherwise
    // count as something other than red.
    auto ink = shot.InkBox(kRed, 0.3, /*inset=*/2);
    ASSERT_TRUE(ink);
    EXPECT_NEAR(ink->x + ink->width / 2.0, 50, 1.5) << "the title is centred";
    EXPECT_GT(shot.Count(kBlue, 0.25), 0);
  }
}

TEST_F(BasicControls, ATextFieldIsThePlatformsOwn) {
  GObject* field = FromFile("ZVTextField", "<property name='text'>abc</property>");
  EXPECT_TRUE(GTK_IS_ENTRY(field));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "abc");
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(field), "ZVTextField");
}

// 120 x 36: a = 6. The box from y 6 up, the concave tail down to the lower right corner.
TEST_F(BasicControls, TheTipIsABoxAboveTheTailHeightWithAConcaveTailToTheLowerRight) {
  // The red and blue given here are for this drawing only; the checks on the fields below show
  // that they are not stored in the tip.
  GtkWidget* tip = ZVToolTip::makeArrowTooltipWithFrame({0, 0, 120, 36}, 4, kRed, kBlue, "Faster now");
  Keep(tip);
  EXPECT_EQ(ZV_TOOL_TIP(tip)->tailHeight(), 6);
  // The tip's own fields keep their defaults.
  EXPECT_TRUE(HkColorEqual(ZV_TOOL_TIP(tip)->f.backgroundColor, GdkRGBA{1, 1, 1, 1}));
  EXPECT_EQ(ZV_TOOL_TIP(tip)->f.stringValue, "");
  for (int scale : {1, 2}) {
    HkShot s = HkRender::Draw(tip, 120, 36, scale, "ZVToolTip");
    // Heights count from the bottom, so the box covers y 6 to 35 and the tail lies beneath it.
    EXPECT_TRUE(HkColorIs(s.At(10, 6), kRed));     // the box's bottom row
    EXPECT_TRUE(HkColorIs(s.At(60, 20), kRed));
    EXPECT_EQ(s.At(10, 4).alpha, 0);               // below the box, left of the tail
    EXPECT_EQ(s.At(60, 2).alpha, 0);
    EXPECT_EQ(s.At(115, 1).alpha, 0);              // inside the concave arc
    EXPECT_GT(s.At(119, 3).alpha, 0.5) << "the tail reaches down to the lower right corner";
    EXPECT_TRUE(HkColorIs(s.At(119, 4), kRed, 0.1));
    // The text: centred, along the top.
    auto ink = s.InkBox(kRed, 0.3, 0);
    ASSERT_TRUE(ink);
    std::optional<GdkRectangle> text;
    // The limits start inverted so that the first matching point sets all four. If maxX is still
    // -1 afterwards, no text was found, and the assertion after the loops stops there.
    int minX = 120, maxX = -1, minY = 36, maxY = -1;
    // A point counts as text when it is near blue and clearly not red, which leaves out the box.
    // Rows below 6 belong to the tail and are skipped.
    for (int x = 0; x < 120; ++x)
      for (int y = 6; y < 36; ++y)
        if (HkShot::Near(s.At(x, y), kBlue, 0.4) && !HkShot::Near(s.At(x, y), kRed, 0.2)) {
          minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    ASSERT_GE(maxX, 0);
    // The 1 is added because a column covers x to x + 1: text in columns 50 to 69 has its centre
    // at 60.
    EXPECT_NEAR((minX + maxX + 1) / 2.0, 60, 1.5);
    EXPECT_GT(maxY, 25) << "from the top";
    EXPECT_LT(maxY, 36);
  }
}

TEST_F(BasicControls, APromptShowsAboveTheFieldForASecondAndNothingOutsideAWindow) {
  GtkWidget* loose = GTK_WIDGET(g_object_new(HK_TYPE_ZV_TEXT_FIELD, nullptr));
  // No container takes over the floating reference here, so the test makes it its own and drops it
  // below.
  g_object_ref_sink(loose);
  EXPECT_EQ(HkTextFieldExtension::prompt(loose, "Name taken"), nullptr);
  g_object_unref(loose);

  GtkWidget* win = Window(200, 300, 300, 100, false);
  GtkWidget* fixed = gtk_fixed_new();
  GtkWidget* field = GTK_WIDGET(g_object_new(HK_TYPE_ZV_TEXT_FIELD, nullptr));
  gtk_fixed_put(GTK_FIXED(fixed), field, 20, 50);
  gtk_container_add(GTK_CONTAINER(win), fixed);
  gtk_widget_show_all(win);
  // The field has no GdkWindow to ask for an origin until it is realized, so the test waits for it
  // to be mapped.
  ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(field); }));
  int fx = 0, fy = 0;
  // A GtkEntry reports its parent's GdkWindow as its own, so the origin is that of the enclosing
  // window. Adding the allocation gives the field's own corner on the screen.
  gdk_window_get_origin(gtk_widget_get_window(field), &fx, &fy);
  GtkAllocation a;
  gtk_widget_get_allocation(field, &a);
  fx += a.x, fy += a.y;

  // Taken before the popup exists, so the measured time can't come out shorter than the popup's
  // life.
  const auto shownAt = std::chrono::steady_clock::now();
  GtkWidget* popup = HkTextFieldExtension::prompt(field, "Name taken");
  ASSERT_NE(popup, nullptr);
  // GObject sets the variable to null when the popup is disposed of, which is how the waits below
  // notice that it has gone without touching a dead widget.
  g_object_add_weak_pointer(G_OBJECT(popup), reinterpret_cast<gpointer*>(&popup));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(popup)), GTK_WINDOW(win));
  // Also ends when the popup has gone already, so the next assertion reports that case instead of
  // a timeout.
  ASSERT_TRUE(WaitFor([&] { return popup == nullptr || gtk_widget_get_mapped(popup); }));
  ASSERT_NE(popup, nullptr) << "gone before it was shown";
  int px = 0, py = 0, pw = 0, ph = 0;
  gdk_window_get_origin(gtk_widget_get_window(popup), &px, &py);
  pw = gtk_widget_get_allocated_width(popup), ph = gtk_widget_get_allocated_height(popup);
  EXPECT_EQ(px, fx);
  // Screen coordinates grow downwards, so py + ph is the popup's bottom edge.
  EXPECT_EQ(py + ph, fy - 5) << "its bottom edge 5 above the field";
  EXPECT_GT(pw, 10);
  ASSERT_TRUE(WaitFor([&] { return popup == nullptr; }));
  // Only the lower bound is exact; a busy machine may remove the popup later, and the wait above
  // allows up to 10 s.
  EXPECT_GE(std::chrono::steady_clock::now() - shownAt, std::chrono::milliseconds(HkTextFieldExtension::kPromptMilliseconds));
}

TEST_F(BasicControls, AlignCenterCentresOnAVisibleParentElseOnTheScreen) {
  GtkWidget* parent = Window(100, 100, 400, 300);
  GtkWidget* child = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  KeepWindow(child);
  gtk_window_set_default_size(GTK_WINDOW(child), 200, 100);
  int x = 0, y = 0;
  HkWindowExtension::alignCenter(GTK_WINDOW(child), GTK_WINDOW(parent));
  gtk_window_get_position(GTK_WINDOW(child), &x, &y);
  // The parent's centre is at 100 + 200 = 300 and 100 + 150 = 250; less half of the child's 200 x
  // 100 this gives 200, 200.
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 200);
  // The screen of the shared Xvfb is 1280 x 1024.
  const int sx = (1280 - 200) / 2, sy = (1024 - 100) / 2;
  // Without a parent the expected place is 540, 462.
  HkWindowExtension::alignCenter(GTK_WINDOW(child), nullptr);
  gtk_window_get_position(GTK_WINDOW(child), &x, &y);
  EXPECT_EQ(x, sx);
  EXPECT_EQ(y, sy);
  gtk_widget_hide(parent);
  // The child already stands at the screen's centre, so it is moved away first; otherwise a call
  // that did nothing would pass.
  gtk_window_move(GTK_WINDOW(child), 0, 0);
  HkWindowExtension::alignCenter(GTK_WINDOW(child), GTK_WINDOW(parent));
  gtk_window_get_position(GTK_WINDOW(child), &x, &y);
  EXPECT_EQ(x, sx) << "a hidden parent";
  EXPECT_EQ(y, sy);
  gtk_widget_show(parent);
  ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(parent); }));
  // This variant takes no parent argument, so the parent has to be set as the transient one
  // beforehand.
  gtk_window_set_transient_for(GTK_WINDOW(child), GTK_WINDOW(parent));
  HkWindowExtension::alignInCenterOfParent(GTK_WINDOW(child));
  gtk_window_get_position(GTK_WINDOW(child), &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 200);
}

TEST_F(BasicControls, TheScrollerIs6WideAndItsKnobFollowsTheAdjustmentAlongTheLeftEdge) {
  for (int size : {0, 1, 2})
    for (int style : {0, 1}) EXPECT_EQ(ZVScroller::scrollerWidthForControlSize(size, style), 6.0);
  // The arguments are value, lower, upper, step, page step and page size. A page of 100 out of
  // 1000 is a tenth, so on a track of 200 the knob is 20 high.
  GtkAdjustment* adj = gtk_adjustment_new(0, 0, 1000, 10, 100, 100);
  GtkWidget* scroller = ZVScroller::initWithAdjustment(adj);
  Keep(scroller);
  HkRender::Show(scroller, 6, 200);
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(scroller, &minimum, &natural);
  EXPECT_EQ(minimum, 6);
  EXPECT_EQ(natural, 6);
  const GdkRGBA knob = HkColorNamed("scrollBarColor");
  struct Row {
    double value;
    double top;  // the knob's top edge, from the top, of 200
  };
  // The top edge is value / 1000 x 200, so 450 gives 90. The last row uses 900, the greatest value
  // an upper limit of 1000 and a page of 100 allow, and the knob then ends exactly at the track's
  // end.
  for (const Row& row : {Row{0, 0}, Row{450, 90}, Row{900, 180}}) {
    gtk_adjustment_set_value(adj, row.value);
    HkShot s = HkRender::Draw(scroller, 6, 200, 2, "ZVScroller");
    const HkRect k = ZV_SCROLLER(scroller)->knobRect();
    EXPECT_NEAR(k.y, row.top, 0.01);
    EXPECT_EQ(k.height, 20);
    EXPECT_EQ(k.x, 0);
    // In bottom-left points: the knob spans [200 - top - 20, 200 - top).
    const double bottom = 200 - row.top - 20;
    EXPECT_TRUE(HkColorIs(s.At(3, bottom + 10), knob)) << row.value;
    // Samples the slot 5 points below the knob. At value 900 the knob sits on the bottom edge and
    // nothing is below it, so the sample moves to 25, which is 5 above its top.
    EXPECT_EQ(s.At(3, bottom > 5 ? bottom - 5 : bottom + 25).alpha, 0) << "the slot is clear";
  }
}

}  // namespace
