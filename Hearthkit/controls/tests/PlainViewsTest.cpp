// The views that only paint (colour view, skin view, title bar, path view) and the link
// field: what they draw, when they ask for a redraw, and the link's pointer handling.
#include <gtest/gtest.h>

#include <filesystem>

#include "Hearthkit/controls/PathView.h"
#include "Hearthkit/controls/TitleBarView.h"
#include "Hearthkit/controls/ZVColorView.h"
#include "Hearthkit/controls/ZVHyperLinkField.h"
#include "Hearthkit/controls/ZVSkinView.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "fakes/HkControlTest.h"

namespace {

// Draws small views into shots and compares sampled pixels with known colours, partly at scales 1
// and 2 with the same view coordinates. Redraw behaviour is tested by reading displayRequests()
// before and after a setter, since a view may have asked for redraws while it was being made. The
// link tests share a fixture that shows the field and records its clicks, then send pointer events
// and look at flags, text attributes and coloured pixels.
const GdkRGBA kRed = HkColorFrom8Bit(255, 0, 0);
// Serves as a colour to set and also as the background for InkBox, where an empty result means
// that nothing was painted.
const GdkRGBA kClear = GdkRGBA{0, 0, 0, 0};
const GdkRGBA kWhite = HkColorFrom8Bit(255, 255, 255);
const GdkRGBA kLink = HkColorFrom8Bit(72, 159, 244);

using PlainViews = HkControlTest;

TEST_F(PlainViews, ColorViewPaintsWhiteWhenMadeInCodeAndRedrawsOnlyForAnotherColour) {
  auto* view = Keep<ZVColorView>(ZVColorView::initWithFrame({0, 0, 40, 20}));
  EXPECT_TRUE(HkColorIs(HkRender::Draw(GTK_WIDGET(view), 40, 20).At(20, 10), kWhite));
  // The instance struct embeds its parent, so the base view is reached by address without a cast.
  HkView* base = &view->parent_instance;
  const int before = base->displayRequests();
  view->setBackgroundColor(HkColorFrom8Bit(255, 255, 255));  // another value object, same colour
  EXPECT_EQ(base->displayRequests(), before);
  g_object_set(view, "backgroundColor", &kRed, nullptr);
  EXPECT_EQ(base->displayRequests(), before + 1);
  HkShot shot = HkRender::Draw(GTK_WIDGET(view), 40, 20, 2);
  EXPECT_TRUE(HkColorIs(shot.At(0, 0), kRed));
  // Together with (0, 0) this covers opposite corners, so the fill must reach the edges of the 40
  // x 20 view.
  EXPECT_TRUE(HkColorIs(shot.At(39, 19), kRed));
  // From an interface file there is no colour until one is given.
  auto* fromFile = reinterpret_cast<ZVColorView*>(FromFile("ZVColorView"));
  EXPECT_FALSE(fromFile->backgroundColor());
  EXPECT_FALSE(HkRender::Draw(GTK_WIDGET(fromFile), 40, 20).InkBox(kClear));
}

// A coloured parent with a child at (10, 10, 30, 30).
struct OverParent {
  GtkWidget* parent;
  GtkWidget* child;
};
// The parent is returned without going through Keep; the caller has to do that.
OverParent PutOnRed(GtkWidget* child) {
  GtkWidget* parent = ZVColorView::initWithFrame({0, 0, 60, 60});
  ZV_COLOR_VIEW(parent)->setBackgroundColor(kRed);
  HK_VIEW(parent)->addSubview(child, {10, 10, 30, 30});
  return {parent, child};
}

TEST_F(PlainViews, SkinViewReplacesWhatIsBelowSoClearPunchesThroughAColouredParent) {
  OverParent p = PutOnRed(ZVSkinView::initWithFrame({0, 0, 30, 30}));
  Keep(p.parent);
  auto* skin = ZV_SKIN_VIEW(p.child);
  // Made in code: no colour, nothing drawn, the parent shows.
  HkShot shot = HkRender::Draw(p.parent, 60, 60);
  EXPECT_TRUE(HkColorIs(shot.At(20, 20), kRed));
  const int before = skin->parent_instance.displayRequests();
  skin->setBackgroundColor(kClear);
  skin->setBackgroundColor(kClear);  // every set asks for a redraw
  // Unlike the colour view, the skin view does not compare: the second, equal colour counts as
  // well.
  EXPECT_EQ(skin->parent_instance.displayRequests(), before + 2);
  for (int scale : {1, 2}) {
    HkShot s = HkRender::Draw(p.parent, 60, 60, scale, "ZVSkinView-clear");
    EXPECT_EQ(s.At(20, 20).alpha, 0) << "scale " << scale;
    // The child covers 10 to 39 both ways, so this is its first pixel, and the samples at 9 and 40
    // below are the nearest ones outside.
    EXPECT_EQ(s.At(10, 10).alpha, 0);
    EXPECT_TRUE(HkColorIs(s.At(9, 20), kRed));   // left of the child
    EXPECT_TRUE(HkColorIs(s.At(20, 40), kRed));  // above it
  }
  // Half-transparent blue replaces the red rather than blending with it.
  skin->setBackgroundColor(GdkRGBA{0, 0, 1, 0.5});
  // Blending this blue over opaque red would give about (0.5, 0, 0.5) at alpha 1; replacing keeps
  // the blue and its alpha of 0.5.
  EXPECT_TRUE(HkColorIs(HkRender::Draw(p.parent, 60, 60).At(20, 20), GdkRGBA{0, 0, 1, 0.5}, 0.02));
}

TEST_F(PlainViews, SkinViewFromAFileIsClearUnlessTheFileGivesAColour) {
  auto* skin = reinterpret_cast<ZVSkinView*>(FromFile("ZVSkinView"));
  // Clear is a colour that has been set, and differs from having none: a view made in code lets
  // its parent show, while this one would replace it with nothing. The ASSERT guards the
  // dereference below.
  ASSERT_TRUE(skin->backgroundColor());
  EXPECT_TRUE(HkColorIs(*skin->backgroundColor(), kClear));
  auto* blue = reinterpret_cast<ZVSkinView*>(
      FromFile("ZVSkinView", "<property name='backgroundColor'>rgb(0,0,255)</property>"));
  EXPECT_TRUE(HkColorIs(*blue->backgroundColor(), HkColorFrom8Bit(0, 0, 255)));
}

TEST_F(PlainViews, TitleBarPaintsItsDefaultGreyAndCentresAWhiteTitle) {
  auto* bar = Keep<TitleBarView>(TitleBarView::initWithFrame({0, 0, 200, 30}));
  HkShot plain = HkRender::Draw(GTK_WIDGET(bar), 200, 30);
  EXPECT_TRUE(HkColorIs(plain.At(100, 15), HkColorFrom8Bit(250, 250, 250)));
  EXPECT_TRUE(HkColorIs(plain.At(5, 5), HkColorFrom8Bit(250, 250, 250)));
  const int before = bar->parent_instance.displayRequests();
  // The default grey of 250 is within 0.3 of white, so a white title could not be told from it by
  // pixels. The dark background makes the counts below mean something.
  const GdkRGBA dark = HkColorFrom8Bit(40, 40, 40);
  bar->setBackgroundColor(dark);
  bar->setTitle(std::string(""));
  // Neither setter asks for a redraw, so a caller who wants the change on screen must request one.
  EXPECT_EQ(bar->parent_instance.displayRequests(), before);  // plain stores
  EXPECT_EQ(HkRender::Draw(GTK_WIDGET(bar), 200, 30).Count(kWhite, 0.3), 0);  // an empty title shows nothing
  for (const char* title : {"Downloads", "下载列表"}) {  // DejaVu, then the Droid fallback
    bar->setTitle(std::string(title));
    for (int scale : {1, 2}) {
      HkShot shot = HkRender::Draw(GTK_WIDGET(bar), 200, 30, scale, "TitleBarView-title");
      auto ink = shot.InkBox(dark, 0.3, /*inset=*/1);  // not the rounded corners
      ASSERT_TRUE(ink) << title;
      EXPECT_GT(shot.Count(kWhite, 0.1), 0) << title;
      // The ink's centre has to fall near 100, half of the width of 200. The vertical check
      // further down allows more, since the ink of letters need not sit evenly in its line.
      EXPECT_NEAR(ink->x + ink->width / 2.0, 100, 1.5) << title << " @" << scale;
      EXPECT_GT(ink->y, 1) << title;  // not clipped
      EXPECT_LT(ink->y + ink->height, 29) << title;
      EXPECT_NEAR(ink->y + ink->height / 2.0, 15, 4) << title;
    }
  }
}

TEST_F(PlainViews, PathViewShowsTheIconInItsRectangleAndTheNameAfterIt) {
  FsysTempDir dir;
  const std::string file = dir.file("report.txt");
  fsys_write_file(file, "x");
  auto* view = Keep<PathView>(PathView::initWithFrame({0, 0, 200, 24}));
  HkShot empty = HkRender::Draw(GTK_WIDGET(view), 200, 24);
  EXPECT_TRUE(HkColorIs(empty.At(100, 12), kWhite));
  // A half-covered pixel mixes 123 with white to about 189, which is 0.26 away from the outline's
  // colour, hence the wide tolerance.
  EXPECT_TRUE(HkColorIs(empty.At(100, 0), HkColorFrom8Bit(123, 123, 123), 0.3));  // outline, half inside
  EXPECT_EQ(PathView::displayNameOf(file), "report.txt");
  // The file does not exist; the name still comes out as the last part of the path.
  EXPECT_EQ(PathView::displayNameOf(dir.file("gone.mp4")), "gone.mp4");
  const int before = view->parent_instance.displayRequests();
  view->setPath(file);
  // setPath only stores, while refreshPath also asks for one redraw.
  EXPECT_EQ(view->parent_instance.displayRequests(), before);
  view->refreshPath(file);
  EXPECT_EQ(view->parent_instance.displayRequests(), before + 1);
  HkShot shot = HkRender::Draw(GTK_WIDGET(view), 200, 24, 2, "PathView-file");
  // Everything drawn inside the outline: the icon within its rectangle, the name from x 27.
  int iconInk = 0;
  // Starts at 1 and stops before row 23 to leave out the outline. Ink found here must lie in x 3
  // to 22 and y 2 to 19.
  for (int x = 1; x < 26; ++x)
    for (int y = 1; y < 23; ++y) {
      const bool inIcon = x >= 3 && x < 23 && y >= 2 && y < 20;
      if (!HkShot::Near(shot.At(x, y), kWhite, 0.05)) {
        EXPECT_TRUE(inIcon) << x << "," << y;
        ++iconInk;
      }
    }
  // Without this the loop above would also pass if no icon were drawn at all.
  EXPECT_GT(iconInk, 0);
  int firstNameColumn = -1;
  // The break leaves just the inner loop; the condition on firstNameColumn ends the outer one. If
  // no name is drawn the value stays -1 and fails the check for 27.
  for (int x = 24; x < 199 && firstNameColumn < 0; ++x)
    for (int y = 1; y < 23; ++y)
      if (!HkShot::Near(shot.At(x, y), kWhite, 0.3)) {
        firstNameColumn = x;
        break;
      }
  EXPECT_GE(firstNameColumn, 27);
  // Leaves two columns for the blank space before the first letter and its faint edge.
  EXPECT_LE(firstNameColumn, 29);
}

// Records the delegate's calls.
class LinkDelegate : public ZVHyperLinkFieldClicked {
 public:
  void linkFieldClicked(ZVHyperLinkField* field) override { clicks.push_back(field); }
  std::vector<ZVHyperLinkField*> clicks;
};

bool HasAttribute(ZVHyperLinkField* link, PangoAttrType type) {
  PangoAttrList* list = link->attributedStringValue();
  // A field without attributes may have no list at all, which counts as not found.
  if (list == nullptr) return false;
  // A new iterator stands at the first range, so this sees attributes that cover the start of the
  // text. The iterator must be destroyed, but the attribute it returns belongs to the list.
  PangoAttrIterator* it = pango_attr_list_get_iterator(list);
  const bool found = pango_attr_iterator_get(it, type) != nullptr;
  pango_attr_iterator_destroy(it);
  return found;
}

class LinkField : public PlainViews {
 protected:
  void SetUp() override {
    PlainViews::SetUp();
    // SetUp of the base may skip or fail, and a return there does not stop this function.
    // GoogleTest then leaves out the test body, so link_ is not used while null.
    if (IsSkipped() || HasFatalFailure()) return;
    link_ = Keep<ZVHyperLinkField>(ZVHyperLinkField::initWithFrame({0, 0, 160, 24}));
    link_->setStringValue("Open the folder");
    delegate_ = std::make_shared<LinkDelegate>();
    // The fixture keeps its own shared_ptr, so the delegate lives through the whole test.
    link_->setDelegate(delegate_);
    // The field must be shown before a test asks for its cursor, because the GdkWindow exists only
    // once the widget is realized.
    HkRender::Show(GTK_WIDGET(link_), 160, 24);
  }
  // Counts the default link colour alone, so it gives 0 for a field highlighted in another colour.
  int LinkPixels() { return HkRender::Draw(GTK_WIDGET(link_), 160, 24, 1, "ZVHyperLinkField").Count(kLink, 0.08); }
  ZVHyperLinkField* link_ = nullptr;
  std::shared_ptr<LinkDelegate> delegate_;
};

TEST_F(LinkField, HoverShowsTheLinkColourAndAClickTellsTheDelegateOnce) {
  EXPECT_EQ(LinkPixels(), 0);
  EXPECT_NE(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(link_))), nullptr);  // the hand
  HkRender::Enter(GTK_WIDGET(link_), 10, 10);
  EXPECT_TRUE(link_->mouseInside());
  EXPECT_TRUE(link_->highlight());
  EXPECT_GT(LinkPixels(), 10);
  HkRender::Click(GTK_WIDGET(link_), 10, 10);
  ASSERT_EQ(delegate_->clicks.size(), 1u);
  EXPECT_EQ(delegate_->clicks[0], link_);
  EXPECT_FALSE(link_->highlight());  // a click ends the highlight
  HkRender::Leave(GTK_WIDGET(link_), 200, 10);
  EXPECT_FALSE(link_->mouseInside());
  EXPECT_EQ(LinkPixels(), 0);
  // A set colour replaces the default one.
  const GdkRGBA green = HkColorFrom8Bit(0, 160, 0);
  link_->setHighlightColor(green);
  HkRender::Enter(GTK_WIDGET(link_), 10, 10);
  // The pointer is inside and the field highlighted, but in green, so no pixel of the default
  // colour may remain.
  EXPECT_EQ(LinkPixels(), 0);
  EXPECT_GT(HkRender::Draw(GTK_WIDGET(link_), 160, 24).Count(green, 0.08), 10);
}

TEST_F(LinkField, TheUnderlineShowsOnlyWhileThePointerIsInside) {
  link_->setIsUnderlineStyle(true);
  EXPECT_TRUE(HasAttribute(link_, PANGO_ATTR_UNDERLINE));  // at once, whole text
  HkRender::Enter(GTK_WIDGET(link_), 10, 10);
  EXPECT_TRUE(HasAttribute(link_, PANGO_ATTR_UNDERLINE));
  HkRender::Leave(GTK_WIDGET(link_), 200, 10);
  // Leaving removes the underline even though the style is still switched on.
  EXPECT_FALSE(HasAttribute(link_, PANGO_ATTR_UNDERLINE));
  link_->setHighlight(true);  // pointer outside: coloured, not underlined
  EXPECT_FALSE(HasAttribute(link_, PANGO_ATTR_UNDERLINE));
  EXPECT_TRUE(HasAttribute(link_, PANGO_ATTR_FOREGROUND));
  // Setting the style drops the colour until the next highlight change.
  link_->setIsUnderlineStyle(true);
  EXPECT_FALSE(HasAttribute(link_, PANGO_ATTR_FOREGROUND));
  EXPECT_EQ(LinkPixels(), 0);
}

TEST_F(LinkField, ADisabledFieldIgnoresThePointerAndKeepsItsLook) {
  HkRender::Enter(GTK_WIDGET(link_), 10, 10);
  ASSERT_TRUE(link_->highlight());
  gtk_widget_set_sensitive(GTK_WIDGET(link_), FALSE);
  HkRender::Click(GTK_WIDGET(link_), 10, 10);
  HkRender::Leave(GTK_WIDGET(link_), 200, 10);
  EXPECT_TRUE(delegate_->clicks.empty());
  // The leave was ignored along with the click, so the highlight from before the field was
  // disabled stays on.
  EXPECT_TRUE(link_->highlight());
  gtk_widget_set_sensitive(GTK_WIDGET(link_), TRUE);
  // Enabling is enough for clicks to count again; no new Enter is needed.
  HkRender::Click(GTK_WIDGET(link_), 10, 10);
  EXPECT_EQ(delegate_->clicks.size(), 1u);
  // A delegate without the operation, or one gone, is skipped.
  auto plain = std::make_shared<HkObject>();
  link_->setDelegate(plain);
  HkRender::Click(GTK_WIDGET(link_), 10, 10);
  link_->setDelegate(std::weak_ptr<HkObject>());
  HkRender::Click(GTK_WIDGET(link_), 10, 10);
  EXPECT_EQ(delegate_->clicks.size(), 1u);
}

}  // namespace
