/*
 * Builds the Store and answers which drivers exist and which may be started. The parts are
 * constructed in dependency order: the uploads, the handles, the instances over both, then the
 * loading over all three. Each part is given the same lock and the same clock.
 */
#include "host/store.h"

#include <algorithm>

#include "host/dispatch.h"

namespace host {
namespace {

// An empty clock is replaced by SteadyNow, so every part can call the clock without checking it
// first.
DriverLaunch withClock(DriverLaunch launch) {
  if (!launch.clock) launch.clock = SteadyNow;
  return launch;
}

}  // namespace

Store::Store(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes,
             util::Duration uploadIdleTimeout, DriverLaunch launch)
    : launch_(withClock(std::move(launch))),
      clock_(launch_.clock),
      uploads_(mu_, clock_, maxUploadBytes, maxRetainedUploadBytes, uploadIdleTimeout),
      handles_(mu_),
      instances_(mu_, clock_, uploads_, handles_),
      loading_(mu_, rootDirectory, launch_, uploads_, handles_, instances_) {}

std::unique_ptr<Store> NewStoreWithUploadLimits(int64_t maxUploadBytes,
                                                int64_t maxRetainedUploadBytes,
                                                util::Duration uploadIdleTimeout,
                                                DriverLaunch launch) {
  return std::make_unique<Store>(maxUploadBytes, maxRetainedUploadBytes, uploadIdleTimeout,
                                 std::move(launch));
}

std::unique_ptr<Store> NewStore(DriverLaunch launch) {
  return NewStoreWithUploadLimits(defaultMaxUploadBytes, defaultMaxRetainedUploadBytes,
                                  defaultUploadIdleTimeout, std::move(launch));
}

std::vector<std::string> Store::listDrivers() {
  return std::vector<std::string>(driverNames().begin(), driverNames().end());
}

bool Store::startsDriver(std::string_view name) const {
  // A launch with its own executable accepts every name before the built-in list is consulted.
  if (!launch_.executable.empty()) return true;
  const auto names = driverNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace host
