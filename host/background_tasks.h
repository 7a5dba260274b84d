// The host's background tasks. The start-up runs each on a thread of its own
// that is never joined; the sweeping ones never return.
#ifndef QUORVANE_HOST_BACKGROUND_TASKS_H_
#define QUORVANE_HOST_BACKGROUND_TASKS_H_

#include <chrono>

#include "host/store.h"
#include "util/duration.h"

namespace host {

inline constexpr std::chrono::milliseconds autoLoadDelay{200};
inline constexpr std::chrono::seconds idleSweepInterval{60};

// Loads the root driver once, after autoLoadDelay, and logs the outcome.
void autoLoadRootDriver(Store& store);

// Every idleSweepInterval, stops the instances idle for `idleTimeout` and logs them.
[[noreturn]] void runIdleSessionCleanup(Store& store, util::Duration idleTimeout);

// Every idleSweepInterval, deletes the unreserved uploads that have been idle too long.
[[noreturn]] void runUploadExpiry(Store& store);

}  // namespace host

#endif  // QUORVANE_HOST_BACKGROUND_TASKS_H_
