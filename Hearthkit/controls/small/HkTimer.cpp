/*
 * Runs repeating timers as GLib timeout sources. The shared factory makes one timer object per
 * request, and that object attaches its source on construction, so it is running from then on.
 * GLib holds only a bare pointer back to the object, which is why the destructor must take the
 * source off its context first.
 */
#include "Hearthkit/controls/small/HkTimer.h"

#include <glib.h>

#include <cmath>

namespace {

class GLibTimer : public HkTimer {
 public:
  GLibTimer(double seconds, std::function<void()> action) : action_(std::move(action)) {
    GMainContext* context = g_main_context_get_thread_default();  // nullptr: the global one
    // GLib counts whole milliseconds: 1.0 becomes 1000, while anything under half a millisecond
    // rounds to 0 and is due on each pass of the loop.
    source_ = g_timeout_source_new(static_cast<guint>(std::lround(seconds * 1000)));
    g_source_set_callback(source_, &GLibTimer::Fire, this, nullptr);
    g_source_attach(source_, context);
  }
  ~GLibTimer() override { invalidate(); }

  void invalidate() override {
    // Lets the destructor follow an explicit invalidate without dropping the source's reference
    // twice.
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  bool isValid() const override { return source_ != nullptr; }

 private:
  static gboolean Fire(gpointer data) {
    auto* self = static_cast<GLibTimer*>(data);
    // The action may drop the last owner of this timer: run a copy.
    std::function<void()> action = self->action_;
    // The object may be gone once this returns, so nothing after it touches self.
    action();
    return G_SOURCE_CONTINUE;  // a destroyed source is not dispatched again
  }

  std::function<void()> action_;
  GSource* source_ = nullptr;
};

class GLibTimerSource : public HkTimerSource {
 public:
  std::shared_ptr<HkTimer> scheduledRepeatingTimer(double seconds, std::function<void()> action) override {
    return std::make_shared<GLibTimer>(seconds, std::move(action));
  }
};

}  // namespace

std::shared_ptr<HkTimerSource> HkTimerSource::runLoop() {
  static const std::shared_ptr<HkTimerSource> source = std::make_shared<GLibTimerSource>();
  return source;
}
