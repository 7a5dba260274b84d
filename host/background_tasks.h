// The host's background tasks. Each runs on a thread of its own that is never
// joined; the sweeping ones live as long as the process.
#ifndef QUORVANE_HOST_BACKGROUND_TASKS_H_
#define QUORVANE_HOST_BACKGROUND_TASKS_H_

#include <chrono>

#include "host/store.h"
#include "util/duration.h"

namespace host {

inline constexpr std::chrono::milliseconds autoLoadDelay{200};
inline constexpr std::chrono::seconds idleSweepInterval{60};

// Loads the root driver once, after autoLoadDelay, and logs the outcome.
void startAutoLoadRootDriver(Store& store);

// Every idleSweepInterval, stops the instances idle for `idleTimeout` and logs them.
void startIdleSessionCleanup(Store& store, util::Duration idleTimeout);

// Every idleSweepInterval, deletes the unreserved uploads that have been idle too long.
void startUploadExpiry(Store& store);

}  // namespace host

#endif  // QUORVANE_HOST_BACKGROUND_TASKS_H_
