// The download mode over a store of the test's own, and the value transformers.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "Hearthkit/utils/DownloadModeController.h"
#include "Hearthkit/utils/HkValueTransformer.h"
#include "Hearthkit/utils/PreferenceManager.h"
#include "fakes/HkHomeFixture.h"

namespace {

// Drives the download mode through a preference store in the fixture's own home and reads it back
// as speed caps, a description and a count of delegate calls. Mode and caps live in the store
// under string keys, so the tests can put odd values there directly, past the controller, and see
// what it makes of them. The transformer tests use neither store nor fixture: they pass JSON
// values in and compare both value and type of what comes out.
class CountingDelegate : public DownloadModeDelegate {
 public:
  void onDownloadModeChange() override { ++calls; }
  int calls = 0;
};

class DownloadMode : public ::testing::Test {
 protected:
  // The order of these members matters: the store's path comes from the home, and the controller
  // keeps a pointer to the store. Members are destroyed in reverse, so the controller goes before
  // the store it points to.
  HkHomeFixture home_;
  PreferenceManager prefs_{home_.config() + "/hk/defaults.json"};
  DownloadModeController mode_{&prefs_};
  std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
  void SetUp() override { mode_.setDelegate(delegate_); }
};

TEST_F(DownloadMode, CapsByModeAndStoredValue) {
  // With nothing stored the mode is no limit, and -1 stands for no cap.
  EXPECT_EQ(mode_.mode(), DOWNLOAD_MODEL_NO_LIMIT);
  EXPECT_EQ(mode_.modeDescription(), "");
  EXPECT_EQ(mode_.maxDownloadSpeed(), -1);
  EXPECT_EQ(mode_.maxUploadSpeed(), -1);

  // Browsing first gives 100 both ways, here with a download cap of 7 in the store and no upload
  // cap at all.
  prefs_.setIntegerValue(7, "NetworkMaxDownloadSpeed");
  mode_.setMode(DOWNLOAD_MODEL_BROWSING_FIRST);
  EXPECT_EQ(mode_.modeDescription(), "上网优先");
  EXPECT_EQ(mode_.maxDownloadSpeed(), 100);
  EXPECT_EQ(mode_.maxUploadSpeed(), 100);

  // With neither cap stored, the limited mode falls back to 1024 for both.
  prefs_.removeForKey("NetworkMaxDownloadSpeed");
  mode_.setMode(DOWNLOAD_MODEL_LIMITED);
  EXPECT_EQ(mode_.modeDescription(), "限速下载中");
  EXPECT_EQ(mode_.maxDownloadSpeed(), 1024);
  EXPECT_EQ(mode_.maxUploadSpeed(), 1024);
  struct Clamp {
    const char* key;
    int64_t stored, read;
  };
  // Download caps are held to 100..102400 and upload caps to 16..5120 when read: a stored 50 reads
  // as 100 and a stored 9999 as 5120.
  const Clamp clamps[] = {{"NetworkMaxDownloadSpeed", 50, 100},     {"NetworkMaxDownloadSpeed", 200000, 102400},
                          {"NetworkMaxDownloadSpeed", 5000, 5000},  {"NetworkMaxUploadSpeed", 10, 16},
                          {"NetworkMaxUploadSpeed", 9999, 5120},    {"NetworkMaxUploadSpeed", 300, 300}};
  for (const Clamp& c : clamps) {
    prefs_.setIntegerValue(c.stored, c.key);
    int64_t got = std::string(c.key) == "NetworkMaxUploadSpeed" ? mode_.maxUploadSpeed() : mode_.maxDownloadSpeed();
    EXPECT_EQ(got, c.read) << c.key << " " << c.stored;
  }
  // A stored mode outside the three reads as no limit.
  for (int64_t odd : {int64_t(3), int64_t(-1), int64_t(1) << 40}) {
    // The low 32 bits of 1 << 40 are all zero, so a read narrowed to 32 bits would take it for
    // mode 0 instead of an odd value.
    prefs_.setIntegerValue(odd, "NetworkDownloadModel");
    EXPECT_EQ(mode_.mode(), DOWNLOAD_MODEL_NO_LIMIT) << odd;
    EXPECT_EQ(mode_.maxDownloadSpeed(), -1) << odd;
  }
}

TEST_F(DownloadMode, LimitSpeedAcceptsOnlyCapsInRangeAndSettingAModeAlwaysTells) {
  struct Row {
    int64_t down, up;
    bool accepted;
  };
  // Both ends of each range are accepted, and a value one step outside refuses the pair even when
  // the other is valid.
  const Row rows[] = {{100, 16, true},    {102400, 5120, true}, {99, 16, false},
                      {100, 15, false},   {102401, 5120, false}, {100, 5121, false}};
  for (const Row& r : rows) {
    mode_.setMode(DOWNLOAD_MODEL_NO_LIMIT);
    prefs_.removeForKey("NetworkMaxDownloadSpeed");
    prefs_.removeForKey("NetworkMaxUploadSpeed");
    // Counted after the reset above, because setMode itself calls the delegate.
    int before = delegate_->calls;
    mode_.limitSpeed(r.down, r.up);
    EXPECT_EQ(delegate_->calls - before, r.accepted ? 1 : 0) << r.down << "," << r.up;
    EXPECT_EQ(mode_.mode(), r.accepted ? DOWNLOAD_MODEL_LIMITED : DOWNLOAD_MODEL_NO_LIMIT);
    // -7 is the default for a missing key, so it shows that a refused call stored neither cap.
    EXPECT_EQ(prefs_.getIntegerValue("NetworkMaxDownloadSpeed", -7), r.accepted ? r.down : -7);
    EXPECT_EQ(prefs_.getIntegerValue("NetworkMaxUploadSpeed", -7), r.accepted ? r.up : -7);
  }
  int before = delegate_->calls;
  mode_.setMode(mode_.mode());
  EXPECT_EQ(delegate_->calls, before + 1) << "the same mode again still tells";
  // The delegate is not owned.
  std::weak_ptr<CountingDelegate> gone = delegate_;
  // Drops the sole owning reference. Had the controller kept one, the object would live on and the
  // weak pointer would not expire.
  delegate_.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(mode_.delegate(), nullptr);
  // With the delegate gone the mode is still stored.
  mode_.setMode(DOWNLOAD_MODEL_BROWSING_FIRST);
  EXPECT_EQ(mode_.mode(), DOWNLOAD_MODEL_BROWSING_FIRST);
}

TEST(Transformers, SpeedTextsAndKb) {
  ZVSpeedValueTransformer t;
  // Bytes become whole units of 1024 as text, cut toward zero: 1023 gives "0" and -1500 gives
  // "-1", where rounding down would give "-2".
  EXPECT_EQ(t.transformedValue(Json::Value(Json::Int64(2048))), Json::Value("2"));
  EXPECT_EQ(t.transformedValue(Json::Value(Json::Int64(1023))), Json::Value("0"));
  EXPECT_EQ(t.transformedValue(Json::Value(Json::Int64(-1500))), Json::Value("-1"));
  // Input that is not a number gives the integer 0, which does not compare equal to the text "0".
  EXPECT_EQ(t.transformedValue(Json::Value()), Json::Value(0));
  EXPECT_EQ(t.transformedValue(Json::Value("2048")), Json::Value(0));
  EXPECT_EQ(t.reverseTransformedValue(Json::Value("2")), Json::Value(Json::Int64(2048)));
  // Leading space is skipped and reading stops at the first character that is not a digit: 3 x
  // 1024 = 3072.
  EXPECT_EQ(t.reverseTransformedValue(Json::Value(" 3kb")), Json::Value(Json::Int64(3072)));
  // The number is capped at INT32_MAX before the multiplication, whose result needs 64 bits.
  EXPECT_EQ(t.reverseTransformedValue(Json::Value("99999999999")), Json::Value(Json::Int64(INT32_MAX) * 1024));
  EXPECT_EQ(t.reverseTransformedValue(Json::Value(2)), Json::Value(0));
  EXPECT_EQ(t.transformedValueClass(), Json::stringValue);
  EXPECT_TRUE(t.allowsReverseTransformation());
  EXPECT_EQ(kb(-1500), -1);
  EXPECT_EQ(kb(1 << 20), 1024);
  EXPECT_STREQ(downloadTransformerName, "ZVDownloadValueTransformer");
  EXPECT_STREQ(uploadTransformerName, "ZVUploadValueTransformer");
  EXPECT_STREQ(speedTransformerName, "ZVSpeedValueTransformer");
}

TEST(Transformers, LimitedMapsBetweenBreakpointsAndClampsAtTheTop) {
  ZVLimitedValueTransformer t({0, 50, 100}, {100, 1000, 10000});
  struct Row {
    int64_t in;
    double out;
  };
  // Values between breakpoints are interpolated: 25 is halfway from 0 to 50, so it gives 100 + 0.5
  // x 900 = 550.
  const Row forward[] = {{0, 100}, {25, 550}, {50, 1000}, {75, 5500}, {100, 10000},
                         {101, 10000}, {1ll << 50, 10000}};  // above the top: the top, not the bottom
  for (const Row& r : forward) EXPECT_EQ(t.transformedValue(Json::Value(Json::Int64(r.in))), Json::Value(r.out)) << r.in;
  struct Back {
    double in;
    Json::Value out;
  };
  // Backwards the result is cut to a whole number: 550.9 gives 25.05, then 25. 20000 clamps to the
  // top, but 1e300, too large for a 64-bit integer, gives 0 like NaN and the infinities.
  const Back back[] = {{550, Json::Int64(25)},   {550.9, Json::Int64(25)},   {100, Json::Int64(0)},
                       {10000, Json::Int64(100)}, {20000, Json::Int64(100)}, {99, 0},
                       {std::nan(""), 0},         {INFINITY, 0},             {-INFINITY, 0},
                       {1e300, 0},                {-1e300, 0}};
  for (const Back& b : back) EXPECT_EQ(t.reverseTransformedValue(Json::Value(b.in)), b.out) << b.in;
  // Below the first breakpoint the answer is the integer 0, not the lowest output 100 and not a
  // real number.
  EXPECT_EQ(t.transformedValue(Json::Value(Json::Int64(-1))), Json::Value(0));
  EXPECT_EQ(t.transformedValue(Json::Value("25")), Json::Value(0));
  EXPECT_EQ(t.reverseTransformedValue(Json::Value("550")), Json::Value(0));
  EXPECT_EQ(t.transformedValueClass(), Json::realValue);
  // Empty or unequal lists answer the integer 0 both ways.
  ZVLimitedValueTransformer empty({}, {});
  // 25 lies between 0 and 50, but the second breakpoint has no output to interpolate towards.
  ZVLimitedValueTransformer unequal({0, 50}, {100});
  for (const HkValueTransformer* bad : {static_cast<HkValueTransformer*>(&empty), static_cast<HkValueTransformer*>(&unequal)}) {
    EXPECT_EQ(bad->transformedValue(Json::Value(Json::Int64(25))), Json::Value(0));
    EXPECT_EQ(bad->reverseTransformedValue(Json::Value(550.0)), Json::Value(0));
  }
}

}  // namespace
