// Test helpers for the Store and driver process tests: a clock that moves only
// when told, and a launch that runs the scripted stand-in driver.
#ifndef QUORVANE_HOST_STORE_TEST_SUPPORT_H_
#define QUORVANE_HOST_STORE_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>

#include "host/driver_proc.h"

namespace host {

class FakeClock {
 public:
  TimePoint now() const { return TimePoint(std::chrono::hours(1000) + std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  Clock fn() { return [this] { return now(); }; }

 private:
  std::atomic<int64_t> ns_{0};
};

// Drivers started by this launch run host/testdata/fake_driver.sh, which acts
// as the driver name says (its root driver as FAKE_ROOT says).
inline DriverLaunch FakeLaunch(FakeClock& clock) {
  return DriverLaunch{QUORVANE_SOURCE_DIR "/host/testdata/fake_driver.sh", clock.fn()};
}

}  // namespace host

#endif  // QUORVANE_HOST_STORE_TEST_SUPPORT_H_
