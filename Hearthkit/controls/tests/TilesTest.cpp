// App tiles (states and their colours, both layouts, clicks that need a release inside,
// the disabled tile, the tag view), rounded button views (interface file and code,
// enabled and disabled colours, clicks) and the table header cell.
#include <gtest/gtest.h>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/tiles/ZVAppsBlockView.h"
#include "Hearthkit/controls/tiles/ZVPropertyTableHeaderCell.h"
#include "Hearthkit/controls/tiles/ZVRoundButtonView.h"
#include "fakes/HkControlTest.h"

namespace {

GdkRGBA C(int r, int g, int b) { return HkColorFrom8Bit(r, g, b); }
const GdkRGBA kClear{0, 0, 0, 0};
const GdkRGBA kGrey = C(128, 128, 128);

// One object serves both delegate interfaces. The separate counters let a test see which kind of
// view sent the click.
class Clicks : public ZVAppsBlockViewDelegate, public ZVRoundButtonViewDelegate {
 public:
  void blockViewClicked(ZVAppsBlockView*) override { ++tiles; }
  void onClick(ZVRoundButtonView*) override { ++buttons; }
  int tiles = 0, buttons = 0;
};

using TileTest = HkControlTest;

// No colour has been set and no state applied, so the grey checked here is the text colour given
// when the tile is constructed. Shots count y upwards from the bottom edge, as the tile's drawing
// does.
TEST_F(TileTest, ANewTileShowsItsGreyNameCentredInTheBottomEightyPoints) {
  auto* tile = ZV_APPS_BLOCK_VIEW(Keep(ZVAppsBlockView::initWithFrame({0, 0, 200, 140})));
  EXPECT_DOUBLE_EQ(tile->layer().cornerRadius, 8);
  EXPECT_DOUBLE_EQ(tile->layer().borderWidth, 0);
  for (int scale : {1, 2}) {
    HkShot shot = HkRender::Draw(GTK_WIDGET(tile), 200, 140, scale, "ZVAppsBlockView-normal");
    auto ink = shot.InkBox(kClear);
    ASSERT_TRUE(ink);
    EXPECT_NEAR(ink->x + ink->width / 2.0, 100, 1.5);
    // The name is centred by its measured line box, not by its ink. Its glyphs need not fill that
    // box evenly, so the vertical tolerance is wider than the horizontal one.
    EXPECT_NEAR(ink->y + ink->height / 2.0, 40, 4);
    EXPECT_LT(ink->y + ink->height, 80);
    // Edge pixels of the letters are blended with the background, so the test asks only for some
    // pixels of the pure grey.
    EXPECT_GT(shot.Count(kGrey, 0.02), 0);
    EXPECT_GT(ink->height, 10);  // 18 points
  }
}

TEST_F(TileTest, HoverShowsTheBorderPressRemovesItAndOnlyAReleaseInsideClicks) {
  auto* tile = ZV_APPS_BLOCK_VIEW(Keep(ZVAppsBlockView::initWithFrame({0, 0, 100, 100})));
  const GdkRGBA normal = C(240, 240, 240), hover = C(200, 220, 255), press = C(100, 150, 255), border = C(0, 0, 255);
  // Setting these properties only stores the colours. The layer keeps what it had until the next
  // state is applied, here by the pointer entering.
  g_object_set(tile, "iconBackgroundColor", &normal, "iconBackgroundHoverColor", &hover, "iconBackgroundPressColor",
               &press, "borderHoverColor", &border, nullptr);
  auto clicks = std::make_shared<Clicks>();
  tile->setDelegate(clicks);
  HkRender::Show(GTK_WIDGET(tile), 100, 100);
  HkRender::Enter(GTK_WIDGET(tile), 50, 50);
  EXPECT_TRUE(tile->isSelected());
  HkShot hovered = HkRender::Draw(GTK_WIDGET(tile), 100, 100, 1, "ZVAppsBlockView-hover");
  EXPECT_TRUE(HkColorIs(hovered.At(50, 0), border));  // the 1-point border
  EXPECT_TRUE(HkColorIs(hovered.At(50, 50), hover));
  HkRender::Press(GTK_WIDGET(tile), 50, 50);
  HkShot pressed = HkRender::Draw(GTK_WIDGET(tile), 100, 100, 1, "ZVAppsBlockView-pressed");
  // The same edge pixel that showed the border a moment ago now shows the press background, since
  // the border width has gone back to 0.
  EXPECT_TRUE(HkColorIs(pressed.At(50, 0), press));
  EXPECT_DOUBLE_EQ(tile->layer().borderWidth, 0);
  HkRender::Release(GTK_WIDGET(tile), 50, 50);
  EXPECT_EQ(clicks->tiles, 1);
  // The release puts the tile in its normal state although the pointer is still over it. Hover
  // colours return only with the next entry.
  EXPECT_TRUE(HkColorIs(HkRender::Draw(GTK_WIDGET(tile), 100, 100).At(50, 50), normal));
  // Dragged off before the release: no click.
  HkRender::Press(GTK_WIDGET(tile), 50, 50);
  HkRender::Release(GTK_WIDGET(tile), 150, 50);
  EXPECT_EQ(clicks->tiles, 1);
  // A hover colour never set shows no background.
  tile->setColor("iconBackgroundHoverColor", std::nullopt);
  // Clearing the stored colour does not touch the layer. Selecting applies the hover state again,
  // and that hands the empty colour on.
  tile->setIsSelected(true);
  EXPECT_FALSE(tile->layer().colorForKey("backgroundColor"));
}

TEST_F(TileTest, LayoutStyleZeroPutsTheIconInTheLeftHalfAndTheNameFromTheMiddle) {
  auto* tile = ZV_APPS_BLOCK_VIEW(FromFile("ZVAppsBlockView", "<property name='layoutStyle'>0</property>"));
  tile->setIcon(HkImageAdopt(HkSolidPixbuf(64, 64, 0xff0000ff)));
  const GdkRGBA blue = C(0, 0, 255);
  tile->setColor("labelColor", blue);
  // The name is drawn in the current text colour, not in labelColor itself. Without this call the
  // tile would still use the grey it was constructed with.
  tile->resetState();
  HkShot shot = HkRender::Draw(GTK_WIDGET(tile), 100, 100, 1, "ZVAppsBlockView-style0");
  auto icon = shot.BoxOf(C(255, 0, 0));
  ASSERT_TRUE(icon);
  // The icon gets a 48-point square centred in the left half: x = (100 / 2 - 48) / 2 = 1 and y =
  // (100 - 48) / 2 = 26. The 64-pixel image is scaled to fit it.
  EXPECT_EQ(icon->x, 1);
  EXPECT_EQ(icon->y, 26);
  EXPECT_EQ(icon->width, 48);
  EXPECT_EQ(icon->height, 48);
  auto text = shot.BoxOf(blue, 0.3);
  ASSERT_TRUE(text);
  // The name starts at 100 / 2 = 50. Two points are allowed for the space a glyph leaves before
  // its ink.
  EXPECT_GE(text->x, 50);
  EXPECT_LE(text->x, 52);
  // Style 1 draws the icon at its own size, its top 45 points below the top.
  tile->setLayoutStyle(1);
  auto top = HkRender::Draw(GTK_WIDGET(tile), 100, 140).BoxOf(C(255, 0, 0));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->width, 64);
  // With a height of 140 the 64-point icon runs from y = 31 up to 95, and 95 is 140 - 45.
  EXPECT_EQ(top->y + top->height, 140 - 45);
}

TEST_F(TileTest, ADisabledTileIgnoresThePointerAndKeepsItsColours) {
  auto* tile = ZV_APPS_BLOCK_VIEW(Keep(ZVAppsBlockView::initWithFrame({0, 0, 100, 100})));
  const GdkRGBA hover = C(200, 220, 255);
  tile->setColor("iconBackgroundHoverColor", hover);
  auto clicks = std::make_shared<Clicks>();
  tile->setDelegate(clicks);
  HkRender::Show(GTK_WIDGET(tile), 100, 100);
  // Disabled only after it was shown, so the tracking area already exists and the events below do
  // reach the tile. It is the tile's state change that has to refuse them.
  tile->setEnable(false);
  HkRender::Enter(GTK_WIDGET(tile), 50, 50);
  HkRender::Click(GTK_WIDGET(tile), 50, 50);
  EXPECT_EQ(clicks->tiles, 0);
  // This is still the clear colour from construction. The stored hover colour was never applied.
  EXPECT_TRUE(HkColorIs(*tile->layer().colorForKey("backgroundColor"), kClear));
  HkRender::Draw(GTK_WIDGET(tile), 100, 100, 1, "ZVAppsBlockView-disabled");
}

TEST_F(TileTest, SetTagViewWithNoneReAddsTheCurrentTagView) {
  auto* tile = ZV_APPS_BLOCK_VIEW(Keep(ZVAppsBlockView::initWithFrame({0, 0, 100, 100})));
  // Two frames of 8 by 8, red and then green, played at 10 frames a second.
  GdkPixbufSimpleAnim* anim = gdk_pixbuf_simple_anim_new(8, 8, 10);
  for (guint32 c : {0xff0000ffu, 0x00ff00ffu}) {
    GdkPixbuf* frame = HkSolidPixbuf(8, 8, c);
    gdk_pixbuf_simple_anim_add_frame(anim, frame);
    g_object_unref(frame);
  }
  GtkWidget* tag = gtk_image_new_from_animation(GDK_PIXBUF_ANIMATION(anim));
  // The image widget holds its own reference to the animation, as the animation does to each
  // frame, so the test gives up its references.
  g_object_unref(anim);
  tile->setTagView(tag);
  // A new tag view starts at the origin in its natural size. Moving it lets the test see that the
  // call with none keeps the place and does not start over.
  HK_VIEW(tile)->setFrameOf(tag, {88, 88, 8, 8});
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(tag)), GTK_IMAGE_ANIMATION);
  tile->setTagView(nullptr);
  EXPECT_EQ(tile->tagView(), tag);
  EXPECT_EQ(gtk_widget_get_parent(tag), GTK_WIDGET(tile));
  EXPECT_EQ(HK_VIEW(tile)->frameOf(tag), (HkRect{88, 88, 8, 8}));
  HkShot shot = HkRender::Draw(GTK_WIDGET(tile), 100, 100);
  // The point lies inside the 8-point square that begins at 88, and red is the animation's first
  // frame.
  EXPECT_TRUE(HkColorIs(shot.At(91, 91), C(255, 0, 0)));
  GtkWidget* other = gtk_image_new_from_pixbuf(nullptr);
  tile->setTagView(other);
  EXPECT_EQ(gtk_widget_get_parent(tag), nullptr);
  EXPECT_EQ(tile->tagView(), other);
}

using RoundButtonTest = HkControlTest;

TEST_F(RoundButtonTest, FromAFilePressedWithoutAPressColourShowsNoBackground) {
  const GdkRGBA face = C(13, 153, 252);
  auto* b = reinterpret_cast<ZVRoundButtonView*>(
      FromFile("ZVRoundButtonView", "<property name='backgroundColor'>rgb(13,153,252)</property>"
                                    "<property name='attributeStringValue'>&lt;b&gt;Go&lt;/b&gt;</property>"));
  EXPECT_TRUE(b->enabled());
  // The file sets neither the corner radius nor the border, so these values come from the button
  // itself. The border has a width but a clear colour, so it does not show.
  EXPECT_DOUBLE_EQ(b->layer().cornerRadius, 3);
  EXPECT_DOUBLE_EQ(b->layer().borderWidth, 1);
  EXPECT_TRUE(HkColorIs(*b->layer().colorForKey("borderColor"), kClear));
  HkShot normal = HkRender::Draw(GTK_WIDGET(b), 80, 30, 2, "ZVRoundButtonView-normal");
  EXPECT_TRUE(HkColorIs(normal.At(5, 15), face));
  // Ink is measured against the face colour here, so the box holds what differs from it, the text.
  auto text = normal.InkBox(face, 0.2, 2);
  ASSERT_TRUE(text);
  EXPECT_NEAR(text->x + text->width / 2.0, 40, 1.5);
  EXPECT_NEAR(text->y + text->height / 2.0, 15, 3);
  HkRender::Press(GTK_WIDGET(b), 40, 15);
  EXPECT_TRUE(b->isPressed());
  // No press colour was given, and the button does not fall back to its normal colour: the layer
  // has no background and the pixel below is fully transparent.
  EXPECT_FALSE(b->layer().colorForKey("backgroundColor"));
  EXPECT_EQ(HkRender::Draw(GTK_WIDGET(b), 80, 30, 1, "ZVRoundButtonView-pressed").At(5, 15).alpha, 0);
  auto clicks = std::make_shared<Clicks>();
  // The delegate is set between press and release, so the one click counted must come from the
  // release.
  b->setDelegate(clicks);
  HkRender::Release(GTK_WIDGET(b), 40, 15);
  EXPECT_EQ(clicks->buttons, 1);
  EXPECT_TRUE(HkColorIs(*b->layer().colorForKey("backgroundColor"), face));
  // Dragged off before the release: no click.
  HkRender::Press(GTK_WIDGET(b), 40, 15);
  HkRender::Release(GTK_WIDGET(b), 120, 15);
  EXPECT_EQ(clicks->buttons, 1);
}

TEST_F(RoundButtonTest, DisabledIsLightGreyEnabledRestoresAndTheSameValueChangesNothing) {
  auto* b = reinterpret_cast<ZVRoundButtonView*>(
      FromFile("ZVRoundButtonView", "<property name='backgroundColor'>rgb(13,153,252)</property>"));
  HkRender::Show(GTK_WIDGET(b), 80, 30);
  const int before = b->parent_instance.displayRequests();
  b->setEnabled(true);  // already
  // The number of redraw requests shows that setting the same value returns early. It is compared
  // again below for a button that is already disabled.
  EXPECT_EQ(b->parent_instance.displayRequests(), before);
  b->setEnabled(false);
  EXPECT_TRUE(HkColorIs(HkRender::Draw(GTK_WIDGET(b), 80, 30, 1, "ZVRoundButtonView-disabled").At(5, 15),
                        HkColorNamed("lightGrayColor")));
  const int disabledRequests = b->parent_instance.displayRequests();
  b->setEnabled(false);
  EXPECT_EQ(b->parent_instance.displayRequests(), disabledRequests);
  // Disabled it still shows the press, in the disabled colour, and sends no click.
  auto clicks = std::make_shared<Clicks>();
  b->setDelegate(clicks);
  HkRender::Click(GTK_WIDGET(b), 40, 15);
  EXPECT_EQ(clicks->buttons, 0);
  b->setEnabled(true);
  EXPECT_TRUE(HkColorIs(HkRender::Draw(GTK_WIDGET(b), 80, 30).At(5, 15), C(13, 153, 252)));
  // Made in code: disabled, no disabled colour, no border until awakeFromNib.
  auto* code = ZV_ROUND_BUTTON_VIEW(Keep(ZVRoundButtonView::initWithFrame({0, 0, 80, 30})));
  EXPECT_FALSE(code->enabled());
  EXPECT_FALSE(code->disabledColor());
  EXPECT_DOUBLE_EQ(code->layer().borderWidth, 0);
  // The border width arrives with this call. The button from a file in the test above had it
  // without the test making the call.
  code->awakeFromNib();
  EXPECT_DOUBLE_EQ(code->layer().borderWidth, 1);
}

using HeaderCellTest = HkControlTest;

TEST_F(HeaderCellTest, TitleAndMarkAreOneRunInTheFirstCharactersLookThreePointsUp) {
  auto* cell = ZV_PROPERTY_TABLE_HEADER_CELL(Keep(ZVPropertyTableHeaderCell::initTextCell("Name")));
  const GdkRGBA red = C(220, 0, 0);
  PangoAttrList* attrs = pango_attr_list_new();
  // Pango takes 16-bit channels. Multiplying by 257 spreads 8 bits over the full range, so 220
  // becomes 56540 and 255 would become 65535.
  PangoAttribute* fg = pango_attr_foreground_new(220 * 257, 0, 0);
  fg->start_index = 0;
  fg->end_index = 1;  // the first character only
  // The list takes over the attribute, so only the list is released afterwards.
  pango_attr_list_insert(attrs, fg);
  cell->setTitle("Name", attrs);
  pango_attr_list_unref(attrs);
  const GdkRGBA background = C(245, 245, 245);
  HkShot plain = HkRender::Draw(GTK_WIDGET(cell), 120, 24, 1, "ZVPropertyTableHeaderCell-normal");
  EXPECT_TRUE(HkColorIs(plain.At(110, 2), background));
  const HkRect own = cell->titleRectForBounds({0, 0, 120, 24});
  // With y counted upwards, 3 more means 3 points higher than the cell's usual place for the
  // title.
  EXPECT_DOUBLE_EQ(cell->titleRect().y, own.y + 3);
  const int plainRed = plain.Count(red, 0.1);
  EXPECT_GT(plainRed, 0);
  // The ink of the title without the mark, kept as the measure for the sorted drawings below.
  auto plainInk = plain.InkBox(background, 0.3);
  cell->setAscendingTag(std::string("▲"));
  EXPECT_EQ(cell->drawnText(), "Name▲");
  for (int scale : {1, 2}) {
    HkShot marked = HkRender::Draw(GTK_WIDGET(cell), 120, 24, scale, "ZVPropertyTableHeaderCell-sorted");
    auto ink = marked.InkBox(background, 0.3);
    ASSERT_TRUE(ink && plainInk);
    EXPECT_EQ(ink->x, plainInk->x);
    EXPECT_GT(ink->x + ink->width, plainInk->x + plainInk->width);  // the mark follows the title
    // Every character now in the first character's red, the mark too.
    auto reds = marked.BoxOf(red, 0.15);
    ASSERT_TRUE(reds);
    // Red past the right end of the plain title can only come from the mark.
    EXPECT_GT(reds->x + reds->width, plainInk->x + plainInk->width);
    EXPECT_EQ(cell->titleRect().y, own.y + 3);
  }
  // The text sits 3 points above the plain title's own place: its ink centre is above
  // the frame's centre.
  EXPECT_GT(plainInk->y + plainInk->height / 2.0, 12 + 1);
  // Highlighted it looks the same.
  HkShot before = HkRender::Draw(GTK_WIDGET(cell), 120, 24);
  // The drawing taken just before is the reference. The same number of red pixels and the same
  // background mean that highlighting changed neither.
  cell->highlight(true);
  HkShot lit = HkRender::Draw(GTK_WIDGET(cell), 120, 24, 1, "ZVPropertyTableHeaderCell-highlighted");
  EXPECT_EQ(lit.Count(red, 0.1), before.Count(red, 0.1));
  EXPECT_TRUE(HkColorIs(lit.At(110, 2), background));
  EXPECT_FALSE(ZVPropertyTableHeaderCell::bordered());
}

TEST_F(HeaderCellTest, TheCellIsTheColumnsHeaderWidget) {
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  GtkTreeViewColumn* column =
      gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
  // This cell is not passed to Keep. Once attached it belongs to the column, and the tree that
  // owns the column is kept instead.
  auto* cell = ZV_PROPERTY_TABLE_HEADER_CELL(ZVPropertyTableHeaderCell::initTextCell("Size"));
  cell->attachToColumn(column);
  EXPECT_EQ(gtk_tree_view_column_get_widget(column), GTK_WIDGET(cell));
  Keep(tree);
  HkRender::Show(tree, 160, 60);
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(cell), &a);
  // GTK gives a widget a width of 1 until it is laid out, so more than 1 proves a real allocation.
  EXPECT_GT(a.width, 1);  // laid out in the column's header
}

}  // namespace
