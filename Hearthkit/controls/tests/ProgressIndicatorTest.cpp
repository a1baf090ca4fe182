// The rounded progress bar: stored values, the fill drawn, made in code and from an
// interface file, and the fill when the maximum or the value is unusable.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Hearthkit/controls/ProgressIndicatorWithRoundedRect.h"
#include "Hearthkit/controls/kit/HkColor.h"
#include "fakes/HkControlTest.h"

namespace {

using Bar = ProgressIndicatorWithRoundedRect;

const GdkRGBA kFill = HkColorFrom8Bit(13, 153, 252);
const GdkRGBA kTrack = HkColorFrom8Bit(219, 219, 219);
constexpr int kW = 200, kH = 10;

Bar* MakeInCode() {
  Bar* bar = PROGRESS_INDICATOR_WITH_ROUNDED_RECT(Bar::initWithFrame({0, 0, kW, kH}));
  bar->setBackGroundColor(kFill);
  bar->setBorderColor(kTrack);
  return bar;
}

// The filled width read from the pixels along the middle row.
int FilledWidth(const HkShot& shot) {
  int w = 0;
  while (w < kW && HkColorIs(shot.At(w, kH / 2), kFill)) ++w;
  for (int x = w; x < kW; ++x) EXPECT_TRUE(HkColorIs(shot.At(x, kH / 2), kTrack)) << "x " << x;
  return w;
}

class ProgressIndicator : public HkControlTest {
 protected:
  Bar* Keep(Bar* bar) { return HkControlTest::Keep<Bar>(GTK_WIDGET(bar)); }
  Bar* BarFromFile(const char* properties = "") {
    return PROGRESS_INDICATOR_WITH_ROUNDED_RECT(FromFile("ProgressIndicatorWithRoundedRect", properties));
  }
};

struct FillRow {
  const char* name;
  double min, max, value;
  double stored;  // doubleValue afterwards
  int filled;     // pixels of the 200 filled
};
const FillRow kFillRows[] = {
    {"quarter", 0, 10000, 2500, 2500, 50},
    {"below_the_minimum_stores_it", 100, 10000, 20, 100, 2},
    {"above_the_maximum_stores_it", 0, 10000, 12000, 10000, 200},
    {"empty", 0, 10000, 0, 0, 0},
    {"half_of_a_small_range", 0, 8, 4, 4, 100},
    {"nan_is_stored_as_the_minimum", 0, 10000, std::nan(""), 0, 0},
    {"nan_with_a_minimum", 5000, 10000, std::nan(""), 5000, 100},
    {"infinity_is_the_maximum", 0, 10000, std::numeric_limits<double>::infinity(), 10000, 200},
};

class ProgressFill : public ProgressIndicator, public ::testing::WithParamInterface<FillRow> {};

TEST_P(ProgressFill, StoresTheClampedValueAndFillsItsShare) {
  const FillRow& row = GetParam();
  Bar* bar = Keep(MakeInCode());
  bar->setMinValue(row.min);
  bar->setMaxValue(row.max);
  bar->setDoubleValue(row.value);
  EXPECT_EQ(bar->doubleValue(), row.stored);
  for (int scale : {1, 2}) {
    HkShot shot = HkRender::Draw(GTK_WIDGET(bar), kW, kH, scale, (std::string("Progress-") + row.name).c_str());
    EXPECT_EQ(FilledWidth(shot), row.filled) << "scale " << scale;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgressFill, ::testing::ValuesIn(kFillRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressIndicator, MadeInCodeItHasMaximum10000AndNoColoursSoItDrawsNothing) {
  Bar* bar = Keep(PROGRESS_INDICATOR_WITH_ROUNDED_RECT(Bar::initWithFrame({0, 0, kW, kH})));
  EXPECT_EQ(bar->maxValue(), 10000);
  EXPECT_EQ(bar->minValue(), 0);
  EXPECT_FALSE(bar->backGroundColor());
  bar->setDoubleValue(5000);
  HkShot shot = HkRender::Draw(GTK_WIDGET(bar), kW, kH);
  EXPECT_FALSE(shot.InkBox(GdkRGBA{0, 0, 0, 0}));
}

TEST_F(ProgressIndicator, FromAnInterfaceFileItGetsItsColoursAndTheMaximumWithTheFirstValue) {
  Bar* bar = BarFromFile();
  EXPECT_EQ(bar->maxValue(), 0);
  ASSERT_TRUE(bar->backGroundColor());
  EXPECT_TRUE(HkColorIs(*bar->backGroundColor(), kFill));
  // Before any value the maximum is 0: nothing is filled, the track shows.
  EXPECT_EQ(FilledWidth(HkRender::Draw(GTK_WIDGET(bar), kW, kH)), 0);
  g_object_set(bar, "doubleValue", 5000.0, nullptr);  // as a binding sets it
  EXPECT_EQ(bar->maxValue(), 10000);
  EXPECT_EQ(FilledWidth(HkRender::Draw(GTK_WIDGET(bar), kW, kH)), 100);
}

TEST_F(ProgressIndicator, PropertiesSetByNameInTheFileRunTheirSetters) {
  Bar* bar = BarFromFile("<property name='maxValue'>400</property>"
                      "<property name='doubleValue'>900</property>"
                      "<property name='backgroundColor'>rgb(255,0,0)</property>");
  EXPECT_EQ(bar->maxValue(), 400);
  EXPECT_EQ(bar->doubleValue(), 400);  // clamped by the setter
  // The file's own colours come after its properties, when the file has been read.
  EXPECT_TRUE(HkColorIs(*bar->backGroundColor(), kFill));
}

TEST_F(ProgressIndicator, AMaximumSetTo0AfterTheValueFillsNothingInsteadOfAnEndlessWidth) {
  Bar* bar = Keep(MakeInCode());
  bar->setDoubleValue(5000);
  bar->setMaxValue(0);
  EXPECT_EQ(bar->fillFraction(), 0);
  EXPECT_EQ(FilledWidth(HkRender::Draw(GTK_WIDGET(bar), kW, kH)), 0);
  bar->setMaxValue(-5);
  EXPECT_EQ(bar->fillFraction(), 0);
  // A maximum below the value afterwards fills the whole width, no more.
  bar->setMaxValue(2500);
  EXPECT_EQ(bar->fillFraction(), 1);
  EXPECT_EQ(FilledWidth(HkRender::Draw(GTK_WIDGET(bar), kW, kH)), kW);
}

TEST_F(ProgressIndicator, AMinimumChangedLaterActsAtTheNextValueOnly) {
  Bar* bar = Keep(MakeInCode());
  bar->setMinValue(100);
  EXPECT_EQ(bar->doubleValue(), 0);
  EXPECT_EQ(FilledWidth(HkRender::Draw(GTK_WIDGET(bar), kW, kH)), 0);
  bar->setDoubleValue(0);
  EXPECT_EQ(bar->doubleValue(), 100);
}

TEST_F(ProgressIndicator, ColourSetsRedrawEvenWhenEqualAndTheTrackKeepsItsOwnCopy) {
  Bar* bar = Keep(MakeInCode());
  const int before = bar->parent_instance.displayRequests();
  bar->setBackGroundColor(kFill);
  EXPECT_EQ(bar->parent_instance.displayRequests(), before + 1);
  GdkRGBA mine = HkColorFrom8Bit(0, 200, 0);
  bar->setBorderColor(mine);
  mine.red = 1;  // the caller's copy changes; the bar's does not
  HkShot shot = HkRender::Draw(GTK_WIDGET(bar), kW, kH);
  EXPECT_TRUE(HkColorIs(shot.At(kW - 1, 1), HkColorFrom8Bit(0, 200, 0)));
  // Min and max stores ask for nothing.
  const int now = bar->parent_instance.displayRequests();
  bar->setMinValue(1);
  bar->setMaxValue(2);
  EXPECT_EQ(bar->parent_instance.displayRequests(), now);
}

}  // namespace
