// The count badge (pill widths and texts by count), the image view (mouse up, entry
// and exit to a delegate held without owning it, over bounds that follow a resize) and
// the countdown on a manual timer and, once, on the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/small/BadgeView.h"
#include "Hearthkit/controls/small/ImageView.h"
#include "Hearthkit/controls/small/ZVCountdown.h"
#include "fakes/HkControlTest.h"
#include "fakes/HkManualTimer.h"

namespace {

const GdkRGBA kRed = HkColorNamed("systemRedColor");
const GdkRGBA kWhite = HkColorNamed("whiteColor");
const GdkRGBA kClear{0, 0, 0, 0};

// widthShare is a share of the 40-point frame, so 0.65 means a pill 26 points wide, 0.85 means 34
// and 1 the full 40.
struct BadgeRow {
  uint64_t count;
  const char* label;
  double widthShare;  // of the pill; 0: nothing drawn
};
// The rows sit on both sides of each step. The width changes between 9 and 10 and between 98 and
// 99, and the text changes between 99 and 100. So 99 already fills the frame while it still shows
// its own digits.
const BadgeRow kBadges[] = {
    {0, "0", 0}, {5, "5", 0.65}, {9, "9", 0.65}, {10, "10", 0.85}, {42, "42", 0.85},
    {98, "98", 0.85}, {99, "99", 1}, {100, "99+", 1}, {12345, "99+", 1},
};

class Badges : public HkControlTest, public ::testing::WithParamInterface<BadgeRow> {};

TEST_P(Badges, ThePillWidthAndTextFollowTheCount) {
  const BadgeRow& r = GetParam();
  auto* badge = BADGE_VIEW(Keep(BadgeView::initWithFrame({0, 0, 40, 16})));
  badge->setCount(r.count);
  EXPECT_EQ(badge->badgeLabel(), r.label);
  // The expected numbers are the same at both scales, so the shot has to answer in points and not
  // in device pixels.
  for (int scale : {1, 2}) {
    HkShot shot = HkRender::Draw(GTK_WIDGET(badge), 40, 16, scale, "BadgeView");
    auto ink = shot.InkBox(kClear);
    if (r.widthShare == 0) {
      EXPECT_FALSE(ink) << r.count;
      continue;
    }
    ASSERT_TRUE(ink) << r.count;
    EXPECT_EQ(ink->x, 0);
    EXPECT_NEAR(ink->width, 40 * r.widthShare, 1) << r.count;
    EXPECT_EQ(ink->height, 16);
    // Sampled two points from the edge and halfway along the pill, where the white digits in the
    // middle of its height do not reach.
    EXPECT_TRUE(HkColorIs(shot.At(ink->width / 2.0, 2), kRed));
    // White text centred in the pill.
    int minX = 1 << 30, maxX = -1;
    for (int x = 0; x < 40; ++x)
      for (int y = 0; y < 16; ++y)
        if (HkShot::Near(shot.At(x, y), kWhite, 0.3)) minX = std::min(minX, x), maxX = std::max(maxX, x);
    // maxX starts at -1, so this fails when no white pixel was found and the centre below would
    // mean nothing.
    ASSERT_GE(maxX, 0);
    // Both columns are inclusive, hence the + 1: white from column 10 to column 15 covers 10 to
    // 16, with its centre at 13. That is the value wanted for a count of 5, half of 26.
    EXPECT_NEAR((minX + maxX + 1) / 2.0, 40 * r.widthShare / 2, 1.5) << r.count;
  }
}
INSTANTIATE_TEST_SUITE_P(All, Badges, ::testing::ValuesIn(kBadges));

// The label can be set on its own, and doing so asks for one redraw, but it is the count that
// decides whether a pill appears. Setting the count then writes its own text over the label.
TEST_F(HkControlTest, BadgeWithCountZeroDrawsNothingWhateverItsLabel) {
  auto* badge = BADGE_VIEW(Keep(BadgeView::initWithFrame({0, 0, 40, 16})));
  const int before = badge->parent_instance.displayRequests();
  badge->setBadgeLabel("7");
  EXPECT_EQ(badge->parent_instance.displayRequests(), before + 1);
  EXPECT_EQ(badge->count(), 0u);
  EXPECT_FALSE(HkRender::Draw(GTK_WIDGET(badge), 40, 16).InkBox(kClear));
  // g_object_set takes variable arguments and reads a 64-bit value for this property, so a plain
  // int literal needs the cast.
  g_object_set(badge, "count", static_cast<guint64>(3), nullptr);
  EXPECT_EQ(badge->badgeLabel(), "3");
}

// Each call adds one word and a space, so comparing a single string checks the order and the
// number of calls together.
class Recorder : public ImageViewDelegate {
 public:
  void imageViewMouseUp(ImageView*) override { events += "up "; }
  void imageViewMouseEntered(ImageView*) override { events += "in "; }
  void imageViewMouseExited(ImageView*) override { events += "out "; }
  std::string events;
};

using ImageViewTest = HkControlTest;

TEST_F(ImageViewTest, NoDelegateSwallowsEverythingAndADelegateGetsOneUpPerClick) {
  auto* view = IMAGE_VIEW(Keep(ImageView::initWithFrame({0, 0, 40, 40})));
  HkRender::Show(GTK_WIDGET(view), 40, 40);
  // These three events come before there is a delegate. They must do no harm, and they must not be
  // delivered later: the log checked at the end starts with the entry that follows setDelegate.
  HkRender::Click(GTK_WIDGET(view), 20, 20);
  HkRender::Enter(GTK_WIDGET(view), 20, 20);
  HkRender::Leave(GTK_WIDGET(view), 20, 20);
  auto recorder = std::make_shared<Recorder>();
  view->setDelegate(recorder);
  HkRender::Enter(GTK_WIDGET(view), 20, 20);
  HkRender::Click(GTK_WIDGET(view), 20, 20);
  HkRender::Leave(GTK_WIDGET(view), 20, 20);
  EXPECT_EQ(recorder->events, "in up out ");
}

// The owner that is the delegate goes: the view does not keep it.
TEST_F(ImageViewTest, TheDelegateIsNotKeptAlive) {
  auto* view = IMAGE_VIEW(Keep(ImageView::initWithFrame({0, 0, 40, 40})));
  auto recorder = std::make_shared<Recorder>();
  // A weak pointer watches without owning. After the reset below, the object can only be alive if
  // the view took a share of it.
  std::weak_ptr<Recorder> watch = recorder;
  view->setDelegate(recorder);
  recorder.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(view->delegate(), nullptr);
  HkRender::Show(GTK_WIDGET(view), 40, 40);
  HkRender::Click(GTK_WIDGET(view), 20, 20);  // nothing to tell
}

TEST_F(ImageViewTest, EntryAndExitFollowTheBoundsAfterAResize) {
  auto* view = IMAGE_VIEW(Keep(ImageView::initWithFrame({0, 0, 40, 40})));
  auto recorder = std::make_shared<Recorder>();
  view->setDelegate(recorder);
  HkRender::Show(GTK_WIDGET(view), 40, 40);
  // The pointer positions used below, x at 100 and 110, lie outside the first 40 points. They
  // count as inside only if the tracking area was installed again for the new width.
  HkRender::Show(GTK_WIDGET(view), 120, 40);  // grown
  EXPECT_EQ(view->trackArea().rect(), (HkRect{0, 0, 120, 40}));
  HkRender::Enter(GTK_WIDGET(view), 100, 20);  // over the new part
  // Moving within the area must add nothing to the log, which ends up with one entry and one exit.
  HkRender::Motion(GTK_WIDGET(view), 110, 30);
  HkRender::Leave(GTK_WIDGET(view), 100, 20);
  EXPECT_EQ(recorder->events, "in out ");
  // The image shows scaled down to fit, centred.
  GdkPixbuf* big = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 80, 80);
  gdk_pixbuf_fill(big, 0xff0000ff);
  view->setImage(HkImageAdopt(big));
  auto ink = HkRender::Draw(GTK_WIDGET(view), 120, 40, 1, "ImageView").InkBox(kClear);
  ASSERT_TRUE(ink);
  // An 80 by 80 image in a 120 by 40 view is limited by the height: the scale is 40 / 80 = 0.5,
  // the width becomes 40, and centring leaves (120 - 40) / 2 = 40 on the left.
  EXPECT_EQ(ink->width, 40);
  EXPECT_EQ(ink->x, 40);
}

// The countdown's calls in order: "start", "stop@N" (remaining when stopped), "tick N".
class Events : public ZVCountdownDelegate {
 public:
  // The remaining seconds are read during the call, so the log shows the value the delegate would
  // see at that moment. This is what makes the order of stopping and counting down visible.
  void countdownDidTick(ZVCountdown* c) override { log.push_back("tick " + std::to_string(c->remainingSeconds())); }
  void countdownDidStop(ZVCountdown* c) override { log.push_back("stop@" + std::to_string(c->remainingSeconds())); }
  void countdownDidStart(ZVCountdown*) override { log.push_back("start"); }
  std::vector<std::string> log;
};

struct CountdownRow {
  const char* label;
  // The countdown is passed as a reference to the shared pointer, so a row can reset it and drop
  // the last outside owner.
  std::function<void(std::shared_ptr<ZVCountdown>&, HkManualTimerSource&)> run;
  std::vector<std::string> expected;
  bool countingAfter;
  int liveTimersAfter;
};

// The log of a full run from ten. Nine fires tick from 9 down to 1. The tenth reports the stop
// while 1 still remains and only then ticks 0, so the stop comes before the last tick.
std::vector<std::string> TenDown() {
  std::vector<std::string> v{"start"};
  for (int i = 9; i >= 1; --i) v.push_back("tick " + std::to_string(i));
  v.push_back("stop@1");
  v.push_back("tick 0");
  return v;
}

const CountdownRow kCountdowns[] = {
    {"from ten",
     [](auto& c, auto& t) {
       c->setIsCounting(true);
       // Two fires more than the ten needed. They must add nothing, because the stop has already
       // taken the timer away.
       for (int i = 0; i < 12; ++i) t.Fire();
     },
     TenDown(), false, 0},
    {"from zero",
     [](auto& c, auto& t) {
       // Even with nothing to count the log gets a start, and the fire that stops the run still
       // takes one off, which gives the tick of -1. The second fire finds no timer.
       c->setMaxCountSeconds(0);
       c->setIsCounting(true);
       t.Fire();
       t.Fire();
     },
     {"stop@0", "start", "stop@0", "tick -1"}, false, 0},
    {"on again while running",
     [](auto& c, auto& t) {
       c->setMaxCountSeconds(3);
       c->setIsCounting(true);
       t.Fire();
       // Switching on again goes back to the full 3 seconds, so the next fire ticks 2 a second
       // time. It logs no new start and leaves one live timer, not two.
       c->setIsCounting(true);
       t.Fire();
     },
     {"start", "tick 2", "tick 2"}, true, 1},
    {"off twice",
     [](auto& c, auto&) {
       // Each switch-off reports a stop, even though nothing was running. Nothing has been
       // started, so the remaining seconds read 0.
       c->setIsCounting(false);
       c->setIsCounting(false);
     },
     {"stop@0", "stop@0"}, false, 0},
    {"remaining zero while counting",
     [](auto& c, auto& t) {
       c->setIsCounting(true);
       // Setting zero ends the run. The log says stop@10 because the delegate is told before the
       // new value can be read.
       c->setRemainingSeconds(0);
       t.Fire();
     },
     {"start", "stop@10"}, false, 0},
    {"released owner",
     [](auto& c, auto& t) {
       c->setMaxCountSeconds(2);
       c->setIsCounting(true);
       std::weak_ptr<ZVCountdown> watch = c;
       c.reset();
       EXPECT_FALSE(watch.expired());  // the running timer keeps it
       t.Fire();
       // The stop is followed by tick 0 even though the timer was the last owner, so the countdown
       // has to live until this fire has finished.
       t.Fire();
       EXPECT_TRUE(watch.expired());  // gone once stopped
       t.Fire();
     },
     {"start", "tick 1", "stop@1", "tick 0"}, false, 0},
};

class Countdowns : public ::testing::TestWithParam<CountdownRow> {};

TEST_P(Countdowns, TellTheDelegateInOrder) {
  const CountdownRow& r = GetParam();
  auto timers = std::make_shared<HkManualTimerSource>();
  auto events = std::make_shared<Events>();
  std::shared_ptr<ZVCountdown> c = ZVCountdown::create(timers);
  c->setDelegate(events);
  r.run(c, *timers);
  EXPECT_EQ(events->log, r.expected) << r.label;
  // The row that releases the owner leaves c null, so its countingAfter value is not looked at.
  if (c) {
    EXPECT_EQ(c->isCounting(), r.countingAfter) << r.label;
  }
  EXPECT_EQ(timers->live(), r.liveTimersAfter) << r.label;
  // A row that never starts a timer has no interval to compare.
  if (timers->scheduled() > 0) {
    EXPECT_DOUBLE_EQ(timers->lastInterval(), 1.0);
  }
  // A countdown still running holds itself through its timer: switch it off to let it go.
  if (c) c->setIsCounting(false);
}
// GoogleTest accepts only letters, digits and underscores in these names, so "from ten" becomes
// from_ten. Labels must stay distinct after the replacement.
INSTANTIATE_TEST_SUITE_P(All, Countdowns, ::testing::ValuesIn(kCountdowns), [](const auto& info) {
  std::string n = info.param.label;
  // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& ch : n) ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// On the real run loop: a thread with a main context of its own, counting from 2.
TEST(CountdownRunLoop, CountsOnTheMainContextOfTheThreadThatStartsIt) {
  // The worker only fills these three variables. They are checked after join, which orders its
  // writes before the reads here.
  std::vector<std::string> log;
  std::chrono::steady_clock::duration took{};
  bool stopped = false;
  std::thread worker([&] {
    GMainContext* context = g_main_context_new();
    // The context must be the thread's default before the countdown starts, or its timer would go
    // to another context and the loop below would never run it.
    g_main_context_push_thread_default(context);
    auto events = std::make_shared<Events>();
    {
      // The inner block ends the countdown's life here before the context is popped and released.
      std::shared_ptr<ZVCountdown> c = ZVCountdown::create();
      c->setDelegate(events);
      c->setMaxCountSeconds(2);
      // Taken before the start, so the measured time covers the whole first interval. The loop
      // blocks until a source is ready, so the deadline is looked at only between dispatches.
      const auto start = std::chrono::steady_clock::now();
      c->setIsCounting(true);
      // Generous: the machine may be loaded; the countdown itself takes about 2 s.
      const auto deadline = start + std::chrono::seconds(60);
      while (c->isCounting() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
      took = std::chrono::steady_clock::now() - start;
      stopped = !c->isCounting();
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    log = events->log;
  });
  worker.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "tick 1", "stop@1", "tick 0"}));
  // Two intervals of one second make 2000 ms, and 100 ms are left for timer rounding. There is no
  // tight upper limit, as a loaded machine may be late.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
}

}  // namespace
