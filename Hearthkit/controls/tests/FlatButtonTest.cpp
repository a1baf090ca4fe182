// The flat button: its colour sets animated between the states on a stepped clock, the
// silhouettes and the glow, the layout table, and the pointer: momentary and toggle
// clicks, and a press cancelled by leaving (made in code and from an interface file).
#include <gtest/gtest.h>

#include "Hearthkit/controls/FlatButton.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "fakes/HkControlTest.h"

namespace {

// Shows a real flat button, drives it with simulated pointer events and compares sampled pixels
// with expected colours. Make sets the button up in its off look and counts its "action" signals
// in actions_; a test then acts, moves clock_ forward and calls Draw, because an animated colour
// depends on how far the clock has gone. The sampling helpers read the layers' frames top-down and
// turn the result into the shot's bottom-up rows. State, glow and cancel rows run on that fixture,
// while the layout rows call a static function and need no widget.
constexpr int kW = 100, kH = 30;

GdkRGBA C(int r, int g, int b) { return HkColorFrom8Bit(r, g, b); }
// The off and on colours of a pair lie far apart, so a blend matches neither end: half way from
// kFace to kActiveFace is (100, 100, 0).
const GdkRGBA kFace = C(200, 0, 0), kActiveFace = C(0, 200, 0);
const GdkRGBA kBorder = C(0, 0, 200), kActiveBorder = C(200, 200, 0);
const GdkRGBA kIcon = C(0, 200, 200), kActiveIcon = C(200, 0, 200);
const GdkRGBA kText = C(255, 255, 255), kActiveText = C(0, 0, 0);

// A w x h image, opaque where inside(x, y) holds, clear elsewhere.
GdkPixbuf* Image(int w, int h, bool (*inside)(int, int)) {
  // The caller owns the returned reference. With alpha at 8 bits a pixel takes 4 bytes, and
  // gdk_pixbuf_new leaves the memory unset, so the loop has to write each byte.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  // Rows may be padded beyond w * 4 bytes, so a row is found by the stride and not by the width.
  const int stride = gdk_pixbuf_get_rowstride(p);
  guchar* px = gdk_pixbuf_get_pixels(p);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guchar* d = px + y * stride + x * 4;
      // Black on purpose: the tests expect the icon in the button's icon colour, so just the alpha
      // of the image shapes what is seen.
      d[0] = d[1] = d[2] = 0;
      d[3] = inside(x, y) ? 255 : 0;
    }
  return p;
}
GdkPixbuf* Square() { return Image(16, 16, [](int, int) { return true; }); }
// Columns 0 to 7 are opaque and 8 to 15 clear, so samples at 4 and 12 tell this image from
// Square().
GdkPixbuf* LeftHalf() { return Image(16, 16, [](int x, int) { return x < 8; }); }

GdkRGBA Mix(const GdkRGBA& a, const GdkRGBA& b, double f) { return HkLerp(a, b, f); }

class FlatButtonTest : public HkControlTest {
 protected:
  // A 100 x 30 button with a square image on the left, the title "Go", the test's colours
  // applied and settled.
  FlatButton* Make(FlatButton* b = nullptr) {
    // A button passed in, such as one from an interface file, gets the same set-up as one made
    // here.
    if (b == nullptr) b = FLAT_BUTTON(Keep(FlatButton::initWithFrame({0, 0, kW, kH})));
    GdkPixbuf* square = Square();
    b->setImage(square);
    // Drops the reference Square() returned; later draws cannot count on this function holding the
    // image.
    g_object_unref(square);
    b->setTitle("Go");
    // The two durations differ so that a test can tell which one ran; the durations in kStates
    // repeat these numbers. The values go through varargs, so they must be written as doubles.
    g_object_set(b, "onAnimationDuration", 0.2, "offAnimationDuration", 0.1, nullptr);
    const std::pair<const char*, GdkRGBA> colours[] = {
        {"buttonColor", kFace}, {"activeButtonColor", kActiveFace}, {"borderColor", kBorder},
        {"activeBorderColor", kActiveBorder}, {"iconColor", kIcon}, {"activeIconColor", kActiveIcon},
        {"textColor", kText}, {"activeTextColor", kActiveText}};
    for (const auto& [name, colour] : colours) g_object_set(b, name, &colour, nullptr);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // The data pointer &actions_ also serves later as the key for disconnecting this handler.
    g_signal_connect(b, "action", G_CALLBACK(+[](FlatButton*, gpointer count) { ++*static_cast<int*>(count); }),
                     &actions_);
    HkRender::Show(GTK_WIDGET(b), kW, kH);
    // Setting the colours can start animations. A step of 1 outlasts both durations, so tests
    // begin with the off colours standing still.
    clock_.Advance(1);
    return b;
  }
  FlatButton* ButtonFromFile(const std::string& properties = "") {
    return FLAT_BUTTON(FromFile("FlatButton", properties));
  }
  HkShot Draw(FlatButton* b, int scale = 1, const char* name = nullptr) {
    return HkRender::Draw(GTK_WIDGET(b), kW, kH, scale, name);
  }
  // Points in the layers' top-down coordinates.
  static GdkRGBA TopDown(const HkShot& s, double x, double y) { return s.At(x, kH - 1 - y); }
  // Row 24 lies just below the 16 high icon, which covers rows 7 to 22, and becomes s.At(50, 5) in
  // the shot.
  static GdkRGBA FaceAt(const HkShot& s) { return TopDown(s, 50, 24); }
  // The topmost row, s.At(50, 29) in the shot.
  static GdkRGBA BorderAt(const HkShot& s) { return TopDown(s, 50, 0); }
  // Reads the frame at the time of the call, so it follows the icon if the layout moves it. The
  // default dx of 8 samples the middle of a 16 wide icon.
  static GdkRGBA IconAt(FlatButton* b, const HkShot& s, double dx = 8) {
    const HkRect& r = b->f.iconLayer->frame;
    return TopDown(s, r.x + dx, r.y + 8);
  }
  // Pixels of the colour inside the title's frame.
  static int TitlePixels(FlatButton* b, const HkShot& s, const GdkRGBA& colour) {
    const HkRect& r = b->f.titleLayer->frame;
    int n = 0;
    // A fractional origin is cut down to a whole pixel. Blended glyph edges mostly miss the 0.05
    // tolerance, so the count stands for solid strokes and callers ask for just a few pixels.
    for (int x = static_cast<int>(r.x); x < r.maxX(); ++x)
      for (int y = static_cast<int>(r.y); y < r.maxY(); ++y) n += HkShot::Near(TopDown(s, x, y), colour, 0.05);
    return n;
  }

  HkStepClock clock_;
  // GoogleTest builds a new fixture for each test, so the count starts at 0 and its address
  // outlives the calls made during the test.
  int actions_ = 0;
};

struct StateRow {
  const char* name;
  void (*act)(FlatButton*);
  bool on;             // the state reached
  double duration;     // of the animation that gets there (0: nothing animates)
  // Multiplied into the alpha of the expected colours, and also compared with alphaValue().
  double alpha;
};
// Each act starts from the settled off button of Make. Order matters inside a row: "toggled_on"
// leaves momentary mode before its click, or the release would switch it off again, and "disabled"
// disables before the press so that the press is ignored.
const StateRow kStates[] = {
    {"off", [](FlatButton*) {}, false, 0, 1},
    {"pressed", [](FlatButton* b) { HkRender::Press(GTK_WIDGET(b), 50, 15); }, true, 0.2, 1},
    {"released", [](FlatButton* b) { HkRender::Press(GTK_WIDGET(b), 50, 15); HkRender::Release(GTK_WIDGET(b), 50, 15); },
     false, 0.1, 1},
    {"toggled_on", [](FlatButton* b) { b->setMomentary(false); HkRender::Click(GTK_WIDGET(b), 50, 15); }, true, 0.2, 1},
    {"disabled", [](FlatButton* b) { b->setEnabled(false); HkRender::Press(GTK_WIDGET(b), 50, 15); }, false, 0, 0.5},
};

class FlatButtonStates : public FlatButtonTest, public ::testing::WithParamInterface<StateRow> {};

// Face, border and icon move linearly from the colours shown before to the state's
// colours over the state's duration; the title takes its colour at once.
TEST_P(FlatButtonStates, ShowTheStatesColoursAtTheStartHalfWayAndAfterTheDuration) {
  const StateRow& row = GetParam();
  FlatButton* b = Make();
  // "released" passes through on: its animation starts from the active colours.
  const bool fromOn = std::string(row.name) == "released";
  // The "released" row does not advance clock_ between press and release, yet step 0 expects the
  // full active colours: the animation back starts from the colours of the state being left, not
  // from a blend part of the way there.
  row.act(b);
  EXPECT_EQ(b->isOn(), row.on);
  const GdkRGBA face[2] = {kFace, kActiveFace}, border[2] = {kBorder, kActiveBorder}, icon[2] = {kIcon, kActiveIcon};
  // Index 0 is off and 1 is on. "pressed" gives to 1 and from 0, "released" gives to 0 and from 1;
  // with a duration of 0 both ends are the same, so nothing may move.
  const int to = row.on ? 1 : 0, from = row.duration > 0 ? (fromOn ? 1 : 1 - to) : to;
  const double steps[] = {0, row.duration / 2, row.duration};
  for (int i = 0; i < 3; ++i) {
    // For "pressed" the clock stands at 0, 0.1 and 0.2 while f is 0, 0.5 and 1. Without an
    // animation f stays 1 and the clock advances by 0.
    const double f = row.duration > 0 ? i / 2.0 : 1;
    // The last step is drawn at scale 2 with the same sample points, which stay in widget units.
    HkShot s = Draw(b, i == 2 ? 2 : 1, (std::string("FlatButton-") + row.name).c_str());
    auto faded = [&](GdkRGBA c) {
      c.alpha *= row.alpha;
      return c;
    };
    EXPECT_TRUE(HkColorIs(FaceAt(s), faded(Mix(face[from], face[to], f)), 0.02)) << row.name << " step " << i;
    EXPECT_TRUE(HkColorIs(BorderAt(s), faded(Mix(border[from], border[to], f)), 0.02)) << row.name << " step " << i;
    EXPECT_TRUE(HkColorIs(IconAt(b, s), faded(Mix(icon[from], icon[to], f)), 0.02)) << row.name << " step " << i;
    // Compared with the final text colour even at step 0, since the title does not take part in
    // the blend.
    EXPECT_GT(TitlePixels(b, s, faded(row.on ? kActiveText : kText)), 3) << row.name << " step " << i;
    // Advance takes a difference, not an absolute time.
    if (i < 2) clock_.Advance(steps[i + 1] - steps[i]);
  }
  EXPECT_EQ(b->alphaValue(), row.alpha);
}

// The row name becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, FlatButtonStates, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlatButtonTest, ANewButtonShowsNoFaceUntilAColourIsSetAndAnEqualColourAddsNoAnimation) {
  auto* fresh = FLAT_BUTTON(Keep(FlatButton::initWithFrame({0, 0, kW, kH})));
  EXPECT_FALSE(Draw(fresh).InkBox(GdkRGBA{0, 0, 0, 0}));
  FlatButton* b = Make();
  b->setColor("buttonColor", C(200, 0, 0));  // the face's own colour
  // This also relies on the clock step in Make: the animations started by its own colours must
  // have left the layer by now.
  EXPECT_EQ(b->f.layer->animationForKey("backgroundColor"), nullptr);
  EXPECT_EQ(b->f.layer->animationForKey("borderColor"), nullptr);
  b->setColor("buttonColor", C(10, 20, 30));
  // Has to be an ASSERT, because the next line dereferences the animation.
  ASSERT_NE(b->f.layer->animationForKey("backgroundColor"), nullptr);
  EXPECT_TRUE(HkColorIs(*b->f.layer->animationForKey("backgroundColor")->fromValue, kFace));
  EXPECT_EQ(b->f.layer->animationForKey("borderColor"), nullptr);
}

struct GlowRow {
  const char* name;
  double radius;
  float opacity;
  bool glows;
};
class FlatButtonGlow : public FlatButtonTest, public ::testing::WithParamInterface<GlowRow> {};

TEST_P(FlatButtonGlow, TintsTheRingAroundTheIconWhileOnOnlyWhenBothAreAboveZero) {
  const GlowRow& row = GetParam();
  FlatButton* b = Make();
  // The float opacity is promoted to double in the varargs call, which is how GObject collects a
  // float property.
  g_object_set(b, "glowRadius", row.radius, "glowOpacity", row.opacity, nullptr);
  clock_.Advance(1);
  const HkRect icon = b->f.iconLayer->frame;
  // With the icon at x 15 this samples x 13, outside the icon but within the radius of 5.
  auto ring = [&](const HkShot& s) { return TopDown(s, icon.x - 2, icon.y + 8); };  // 2 left of the icon
  HkRender::Press(GTK_WIDGET(b), 50, 15);
  // Looked up before the clock moves, while an animation started by the press would still be on
  // the layer.
  EXPECT_EQ(b->f.containerLayer->animationForKey("shadowColor") != nullptr, row.glows);
  clock_.Advance(1);
  HkShot on = Draw(b, 2, (std::string("FlatButton-glow-") + row.name).c_str());
  EXPECT_EQ(!HkShot::Near(ring(on), kActiveFace, 0.05), row.glows) << row.name;
  if (row.glows) {
    // Towards the active icon colour from the face: more red and blue, less green.
    EXPECT_GT(ring(on).red, kActiveFace.red + 0.05);
    // The face is (0, 200, 0) and the active icon (200, 0, 200), so a tint raises red and lowers
    // green; checking both directions rules out a mere darkening.
    EXPECT_LT(ring(on).green, kActiveFace.green - 0.05);
  }
  HkRender::Release(GTK_WIDGET(b), 50, 15);
  clock_.Advance(1);
  EXPECT_TRUE(HkColorIs(ring(Draw(b)), kFace, 0.02)) << "no glow while off";
}

const GlowRow kGlows[] = {{"radius_only", 5, 0, false}, {"opacity_only", 0, 0.8f, false}, {"both", 5, 0.8f, true}};
INSTANTIATE_TEST_SUITE_P(Rows, FlatButtonGlow, ::testing::ValuesIn(kGlows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlatButtonTest, WithAnAlternateImageTheAlternateShowsWhileOnAndThePrimaryWhileOff) {
  FlatButton* b = Make();
  GdkPixbuf* half = LeftHalf();
  b->setAlternateImage(half);
  g_object_unref(half);
  // Brings the colours to the off state with the new image in place; the clock step then lets any
  // animation end before the draw.
  b->animateColor(false);
  clock_.Advance(1);
  HkShot off = Draw(b);
  EXPECT_TRUE(HkColorIs(IconAt(b, off, 4), kIcon, 0.02));
  // The square primary covers this column too. Were the alternate showing, its clear right half
  // would let the face through here.
  EXPECT_TRUE(HkColorIs(IconAt(b, off, 12), kIcon, 0.02));
  HkRender::Press(GTK_WIDGET(b), 50, 15);
  clock_.Advance(1);
  HkShot on = Draw(b, 2, "FlatButton-alternate");
  EXPECT_TRUE(HkColorIs(IconAt(b, on, 4), kActiveIcon, 0.02));    // the alternate's left half
  EXPECT_TRUE(HkColorIs(IconAt(b, on, 12), kActiveFace, 0.02));   // the primary is hidden
}

struct LayoutRow {
  const char* name;
  int position;
  HkSize bounds, title;
  HkRect icon, titleFrame;
};
// A 16 x 16 icon whose earlier origin is (7, 9).
const LayoutRow kLayouts[] = {
    {"image_left", FlatButtonImageLeft, {100, 30}, {40, 14}, {15, 7, 16, 16}, {54, 8, 40, 14}},
    {"image_right", FlatButtonImageRight, {100, 30}, {40, 14}, {69, 7, 16, 16}, {2, 8, 40, 14}},
    {"image_below", FlatButtonImageBelow, {100, 30}, {40, 14}, {42, 14, 16, 16}, {30, 2, 40, 14}},
    {"image_above", FlatButtonImageAbove, {100, 30}, {40, 14}, {42, 0, 16, 16}, {30, 14, 40, 14}},
    {"no_image_keeps_the_icon", FlatButtonNoImage, {100, 30}, {40, 14}, {7, 9, 16, 16}, {30, 8, 40, 14}},
    {"image_only_keeps_the_icon", FlatButtonImageOnly, {100, 30}, {40, 14}, {7, 9, 16, 16}, {30, 8, 40, 14}},
    {"a_half_rounds_up", FlatButtonNoImage, {101, 30}, {40, 14}, {7, 9, 16, 16}, {31, 8, 40, 14}},
    {"a_negative_half_rounds_away_from_zero", FlatButtonNoImage, {100, 10}, {40, 11}, {7, 9, 16, 16}, {30, -1, 40, 11}},
};
class FlatButtonLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(FlatButtonLayout, PlacesIconAndTitleByTheImagePosition) {
  const LayoutRow& row = GetParam();
  // The last argument is the icon's earlier origin, which shows up in the result only for the
  // positions that do not place the icon.
  const FlatButton::Layout l = FlatButton::layoutFor(row.bounds, {16, 16}, row.title, row.position, {7, 9});
  EXPECT_EQ(l.icon, row.icon) << l.icon.x << "," << l.icon.y;
  EXPECT_EQ(l.title, row.titleFrame) << l.title.x << "," << l.title.y;
}
INSTANTIATE_TEST_SUITE_P(Rows, FlatButtonLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlatButtonTest, TheDrawnIconAndTitleStandWhereTheLayoutPutsThem) {
  FlatButton* b = Make();
  const HkRect icon = b->f.iconLayer->frame, title = b->f.titleLayer->frame;
  // The title's size depends on the font, so it is taken from the live frame and fed back in. The
  // earlier origin {0, 0} has no effect for an image on the left.
  const FlatButton::Layout l = FlatButton::layoutFor({kW, kH}, {16, 16}, {title.width, title.height},
                                                     FlatButtonImageLeft, {0, 0});
  EXPECT_EQ(icon, l.icon);
  EXPECT_EQ(title.x, kW - title.width - 6);
  for (int scale : {1, 2}) {
    HkShot s = Draw(b, scale, "FlatButton-layout");
    EXPECT_TRUE(HkColorIs(TopDown(s, icon.x, icon.y), kIcon, 0.02));
    // The last pixel inside is maxX() - 1, here 30; the checks below take the first pixels
    // outside, 14 and 31, to catch a shift by one.
    EXPECT_TRUE(HkColorIs(TopDown(s, icon.maxX() - 1, icon.maxY() - 1), kIcon, 0.02));
    EXPECT_TRUE(HkColorIs(TopDown(s, icon.x - 1, icon.y + 8), kFace, 0.02));
    EXPECT_TRUE(HkColorIs(TopDown(s, icon.maxX(), icon.y + 8), kFace, 0.02));
    EXPECT_GT(TitlePixels(b, s, kText), 3);
  }
}

TEST_F(FlatButtonTest, MomentaryClicksSendOneActionEachAndEndOffTogglesFlipTheState) {
  FlatButton* b = Make();
  HkRender::Click(GTK_WIDGET(b), 50, 15);
  EXPECT_EQ(actions_, 1);
  EXPECT_FALSE(b->isOn());
  b->setMomentary(false);
  HkRender::Click(GTK_WIDGET(b), 50, 15);
  EXPECT_EQ(actions_, 2);
  EXPECT_TRUE(b->isOn());
  HkRender::Click(GTK_WIDGET(b), 50, 15);
  EXPECT_EQ(actions_, 3);
  EXPECT_FALSE(b->isOn());
  // No handler: nothing is sent and nothing breaks.
  g_signal_handlers_disconnect_matched(b, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &actions_);
  HkRender::Click(GTK_WIDGET(b), 50, 15);
  EXPECT_EQ(actions_, 3);
}

struct CancelRow {
  const char* name;
  bool fromFile, momentary;
};
class FlatButtonCancel : public FlatButtonTest, public ::testing::WithParamInterface<CancelRow> {};

// Press, drag off, (come back,) release outside: no action, the state as before.
TEST_P(FlatButtonCancel, APressCancelledByLeavingSendsNothingAndLeavesTheState) {
  const CancelRow& row = GetParam();
  FlatButton* b = Make(row.fromFile ? ButtonFromFile() : nullptr);
  b->setMomentary(row.momentary);
  // Both passes use the same button, so the second also proves that the first left no
  // half-finished press behind.
  for (bool comeBack : {false, true}) {
    const bool before = b->isOn();
    HkRender::Press(GTK_WIDGET(b), 50, 15);
    // The state flips on the press itself, in toggle mode as well, which is why leaving has to put
    // it back.
    EXPECT_NE(b->isOn(), before);
    HkRender::Leave(GTK_WIDGET(b), 150, 15);
    EXPECT_EQ(b->isOn(), before);
    if (comeBack) {
      HkRender::Enter(GTK_WIDGET(b), 50, 15);
      EXPECT_EQ(b->isOn(), before) << "coming back does not press again";
    }
    HkRender::Release(GTK_WIDGET(b), 150, 15);
    EXPECT_EQ(actions_, 0) << row.name << (comeBack ? " came back" : "");
    EXPECT_EQ(b->isOn(), before);
  }
}

const CancelRow kCancels[] = {{"code_momentary", false, true},
                              {"code_toggle", false, false},
                              {"file_momentary", true, true},
                              {"file_toggle", true, false}};
INSTANTIATE_TEST_SUITE_P(Rows, FlatButtonCancel, ::testing::ValuesIn(kCancels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlatButtonTest, DisabledItDrawsAtHalfAlphaAndIgnoresPressesUntilEnabledAgain) {
  FlatButton* b = Make();
  g_object_set(b, "enabled", FALSE, nullptr);
  EXPECT_EQ(b->alphaValue(), 0.5);
  HkRender::Click(GTK_WIDGET(b), 50, 15);
  // Skips the widget's event delivery, so the button's own check has to refuse the press.
  b->mouseDown();  // even called directly
  EXPECT_FALSE(b->isOn());
  EXPECT_EQ(actions_, 0);
  b->setEnabled(true);
  EXPECT_EQ(b->alphaValue(), 1.0);
  HkRender::Click(GTK_WIDGET(b), 50, 15);
  EXPECT_EQ(actions_, 1);
  // A button that starts disabled in its file keeps alpha 1 until enabled is set.
  FlatButton* fromFile = ButtonFromFile("<property name='sensitive'>False</property><property name='title'>Off</property>");
  EXPECT_EQ(fromFile->alphaValue(), 1.0);
  EXPECT_FALSE(fromFile->isEnabled());
}

}  // namespace
