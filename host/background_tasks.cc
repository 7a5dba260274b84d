#include "host/background_tasks.h"

#include <string>
#include <thread>
#include <vector>

#include "host/logs.h"

namespace host {
namespace {

// Calls `sweep` once per period, first one period from now. Ticks missed while a
// sweep ran are dropped, not made up one after another.
template <class F>
[[noreturn]] void everyInterval(F sweep) {
  auto next = std::chrono::steady_clock::now() + idleSweepInterval;
  for (;;) {
    std::this_thread::sleep_until(next);
    sweep();
    next += idleSweepInterval;
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += idleSweepInterval;
  }
}

}  // namespace

void autoLoadRootDriver(Store& store) {
  std::this_thread::sleep_for(autoLoadDelay);
  auto rows = store.loadRootDriver();
  if (!rows.ok()) {
    logRootAutoLoadFailure(rows.text());
    return;
  }
  logRootAutoLoaded(rows->size());
}

void runIdleSessionCleanup(Store& store, util::Duration idleTimeout) {
  everyInterval([&] {
    const std::vector<std::string> stopped = store.reapIdleDrivers(idleTimeout);
    if (stopped.empty()) return;
    logIdleSessionsStopped(stopped, idleTimeout);
  });
}

void runUploadExpiry(Store& store) {
  everyInterval([&] { (void)store.reapIdleBlobs(store.now()); });
}

}  // namespace host
