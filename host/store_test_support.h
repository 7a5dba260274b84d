// Test helpers for the Store and driver process tests: a clock that moves only
// when told, and a launch that runs the scripted stand-in driver.
#ifndef QUORVANE_HOST_STORE_TEST_SUPPORT_H_
#define QUORVANE_HOST_STORE_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "host/driver_proc.h"

namespace host {

class FakeClock {
 public:
  TimePoint now() const {
    // Taken out first: what it does may read the clock again.
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(hookMu_);
      hook = std::exchange(onNextRead_, nullptr);
    }
    if (hook) hook();
    return TimePoint(std::chrono::hours(1000) + std::chrono::nanoseconds(ns_.load()));
  }
  // Runs `hook` inside the next reading of the clock, once: lets a test step
  // into the middle of an operation at the point where it reads the time.
  void onNextRead(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMu_);
    onNextRead_ = std::move(hook);
  }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  Clock fn() {
    return [this] { return now(); };
  }

 private:
  std::atomic<int64_t> ns_{0};
  mutable std::mutex hookMu_;
  mutable std::function<void()> onNextRead_;
};

// Drivers started by this launch run host/testdata/fake_driver.sh, which acts
// as the driver name says (its root driver as FAKE_ROOT says).
inline DriverLaunch FakeLaunch(FakeClock& clock) {
  return DriverLaunch{QUORVANE_SOURCE_DIR "/host/testdata/fake_driver.sh", clock.fn()};
}

// The same with short stop and silence limits, for tests of both. The silence
// limit also covers the stand-in's start and listing, which a loaded machine
// may hold up for a second or more.
inline DriverLaunch QuickLaunch(FakeClock& clock) {
  DriverLaunch l = FakeLaunch(clock);
  l.stopGrace = std::chrono::milliseconds(200);
  l.idleLimit = std::chrono::seconds(2);
  return l;
}

}  // namespace host

#endif  // QUORVANE_HOST_STORE_TEST_SUPPORT_H_
