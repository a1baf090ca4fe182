// The user's idle time: from the X server's screen-saver extension on a display of the
// test's own, from the compositor's idle monitor on a private session bus where there is
// no display, and -1 where neither answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Hearthkit/utils/SystemUtil.h"
#include "fakes/HkFakeIdleMonitor.h"
#include "fakes/HkHomeFixture.h"
#include "fakes/XvfbDisplay.h"

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Units of 2^30 ns in a span the test measured: the most the server may report for it.
int64_t UnitsIn(Clock::duration span) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count() >> 30;
}

// A home without a display or a session bus; each test adds what it needs.
class SystemIdleTime : public ::testing::Test {
 protected:
  SystemIdleTime() {
    home_.Set("DISPLAY", std::nullopt);
    home_.Set("WAYLAND_DISPLAY", std::nullopt);
    home_.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  }
  HkHomeFixture home_;
};

TEST_F(SystemIdleTime, WithoutADisplayOrAnIdleMonitorItIsMinusOne) {
  EXPECT_EQ(SystemUtil::getSystemIdleTime(), -1);
  // A display nobody serves.
  home_.Set("DISPLAY", ":4093");
  EXPECT_EQ(SystemUtil::getSystemIdleTime(), -1);
  // A session bus on which nobody owns the monitor's name.
  HkFakeIdleMonitor busOnly(/*withMonitor=*/false);
  EXPECT_EQ(SystemUtil::getSystemIdleTime(), -1);
}

TEST_F(SystemIdleTime, WithoutADisplayTheCompositorsMonitorAnswersInUnitsOf2To30Ns) {
  HkFakeIdleMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  struct Row {
    uint64_t ms;
    int64_t units;
  };
  // 1073 ms is just under 2^30 ns, 1074 just over it.
  const Row rows[] = {{0, 0}, {1073, 0}, {1074, 1}, {2200, 2}, {5000, 4}, {3600000, 3352}};
  for (const Row& row : rows) {
    monitor.SetIdleMilliseconds(row.ms);
    EXPECT_EQ(SystemUtil::getSystemIdleTime(), row.units) << row.ms << " ms";
  }
  EXPECT_EQ(monitor.calls(), 6);
}

TEST_F(SystemIdleTime, OnAnXDisplayInputResetsItAndIdlenessGrows) {
  XvfbDisplay xvfb;
  HK_START_XVFB_OR_SKIP(xvfb);
  // The X server's answer comes first: a monitor on the bus is not asked.
  HkFakeIdleMonitor monitor;
  monitor.SetIdleMilliseconds(3600000);

  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(dpy, &ev, &err, &major, &minor));
  int x = 10;
  // Injects pointer motion and returns when the server has taken it.
  auto moveThePointer = [&] {
    x += 7;
    XTestFakeMotionEvent(dpy, -1, x, 20, CurrentTime);
    XSync(dpy, False);
  };

  Clock::time_point before = Clock::now();
  moveThePointer();
  int64_t idle = SystemUtil::getSystemIdleTime();
  EXPECT_GE(idle, 0);
  EXPECT_LE(idle, UnitsIn(Clock::now() - before));  // 0 unless the machine stalled a second

  // 2.2 s of nothing: at least 2 units (2.05), at most what the test measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  idle = SystemUtil::getSystemIdleTime();
  EXPECT_GE(idle, 2);
  EXPECT_LE(idle, UnitsIn(Clock::now() - before));

  before = Clock::now();
  moveThePointer();
  idle = SystemUtil::getSystemIdleTime();
  EXPECT_GE(idle, 0);
  EXPECT_LE(idle, UnitsIn(Clock::now() - before));
  EXPECT_EQ(monitor.calls(), 0);
  XCloseDisplay(dpy);
}

}  // namespace
