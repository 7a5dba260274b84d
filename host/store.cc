#include "host/store.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>

#include <fmt/format.h>

#include "host/dispatch.h"
#include "host/ids.h"

namespace host {
namespace {

// Frees the rows of a taken-out instance. The allocator keeps freed memory
// for reuse unless asked; after a large listing, give it back to the system.
void releaseListings(std::vector<std::shared_ptr<const Listing>> dropped) {
  size_t rows = 0;
  for (const auto& listing : dropped) rows += listing->size();
  dropped.clear();
#ifdef __GLIBC__
  constexpr size_t kLargeListing = 100000;
  if (rows >= kLargeListing) malloc_trim(0);
#endif
}

DriverLaunch withClock(DriverLaunch launch) {
  if (!launch.clock) launch.clock = SteadyNow;
  return launch;
}

}  // namespace

std::string driverInstanceName(std::string_view driverName, std::string_view id) {
  return fmt::format("{}_{}", driverName, id);
}

Store::Store(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes,
             util::Duration uploadIdleTimeout, DriverLaunch launch)
    : launch_(withClock(std::move(launch))),
      clock_(launch_.clock),
      inFlight_(launch_.inFlightBytes > 0 ? launch_.inFlightBytes : DefaultInFlightBudget()),
      uploads_(mu_, clock_, maxUploadBytes, maxRetainedUploadBytes, uploadIdleTimeout) {}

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

// --- Handles ---

std::string Store::addHandle(ChildHandle h) {
  std::unique_lock lock(mu_);
  return addHandleLocked(std::move(h));
}

std::string Store::addHandleLocked(ChildHandle h) {
  if (h.hid.empty()) h.hid = newID("hdl");
  std::string hid = h.hid;
  // A handle added under a listed row's id stands in for that row.
  looseHandles_[hid] = std::move(h);
  return hid;
}

std::optional<ChildHandle> Store::getHandle(std::string_view hid) {
  std::shared_lock lock(mu_);
  auto it = looseHandles_.find(std::string(hid));
  if (it != looseHandles_.end()) return it->second;
  return listedHandleLocked(hid);
}

std::optional<ChildHandle> Store::listedHandleLocked(std::string_view hid) const {
  const std::optional<int64_t> n = handleNumber(hid);
  if (!n) return std::nullopt;
  auto it = listingsById_.upper_bound(*n);
  if (it == listingsById_.begin()) return std::nullopt;
  const Listing& rows = *std::prev(it)->second;
  const int64_t i = *n - rows.firstId();
  if (i >= static_cast<int64_t>(rows.size())) return std::nullopt;
  const size_t row = static_cast<size_t>(i);
  return ChildHandle{std::string(hid), std::string(rows.name(row)), rows.rowSize(row),
                     std::string(rows.kind(row)), rows.instance()};
}

Store::ListingRef Store::registerListing(Listing rows, const std::string& instanceName) {
  rows.setInstance(instanceName);
  // The ids are drawn under the lock like any other, so that a stop of the
  // instance sees either none of its handles or all of them.
  auto kept = std::make_shared<Listing>(std::move(rows));
  std::unique_lock lock(mu_);
  if (kept->empty()) return kept;
  kept->setFirstId(newIDs(static_cast<int64_t>(kept->size())));
  listings_[instanceName].push_back(kept);
  listingsById_.emplace(kept->firstId(), kept.get());
  return kept;
}

// --- Driver instances ---

std::shared_ptr<driverProc> Store::getDriver(std::string_view name) {
  std::shared_lock lock(mu_);
  auto it = drivers_.find(std::string(name));
  if (it == drivers_.end()) return nullptr;
  return it->second;
}

void Store::addDriver(const std::string& name, std::shared_ptr<driverProc> proc) {
  // A replaced record is let go only after the lock: its last owner waits for the child.
  std::shared_ptr<driverProc> replaced;
  std::unique_lock lock(mu_);
  std::shared_ptr<driverProc>& slot = drivers_[name];
  replaced = std::move(slot);
  slot = std::move(proc);
  lock.unlock();
}

std::shared_ptr<driverProc> Store::takeDriver(std::string_view name, bool retireBlob) {
  return takeDriverLocking(name, retireBlob, nullptr);
}

std::shared_ptr<driverProc> Store::takeDriverLocking(std::string_view name, bool retireBlob,
                                                     const driverProc* expected) {
  std::vector<ListingRef> dropped;
  std::unique_lock lock(mu_);
  auto it = drivers_.find(std::string(name));
  if (it == drivers_.end()) return nullptr;
  if (expected != nullptr && it->second.get() != expected) return nullptr;
  std::shared_ptr<driverProc> proc = std::move(it->second);
  drivers_.erase(it);
  std::erase_if(looseHandles_, [&](const auto& entry) { return entry.second.driverName == name; });
  auto listed = listings_.find(std::string(name));
  if (listed != listings_.end()) {
    for (const ListingRef& rows : listed->second) listingsById_.erase(rows->firstId());
    // Freed once the lock is let go.
    dropped = std::move(listed->second);
    listings_.erase(listed);
  }
  uploads_.dropReservationLocked(name, retireBlob);
  lock.unlock();
  releaseListings(std::move(dropped));
  return proc;
}

bool Store::stopDriverWithBlobPolicy(std::string_view name, bool retireBlob) {
  std::shared_ptr<driverProc> proc = takeDriver(name, retireBlob);
  if (!proc) return false;
  proc->stop();
  return true;
}

bool Store::stopDriver(std::string_view name) { return stopDriverWithBlobPolicy(name, true); }

bool Store::stopDriverIfSame(std::string_view name, const std::shared_ptr<driverProc>& proc,
                             bool retireBlob) {
  std::shared_ptr<driverProc> taken = takeDriverLocking(name, retireBlob, proc.get());
  if (!taken) return false;
  taken->stop();
  return true;
}

Store::DriverTable Store::takeDrivers() {
  DriverTable taken;
  std::vector<Blob> blobs;
  decltype(listings_) listings;
  {
    std::unique_lock lock(mu_);
    taken.swap(drivers_);
    blobs = uploads_.clearLocked();
    listings.swap(listings_);
    listingsById_.clear();
    looseHandles_.clear();
  }
  return taken;
}

void Store::stopDrivers() {
  for (auto& [name, proc] : takeDrivers()) proc->stop();
}

Store::DriverTable Store::snapshotDrivers() {
  std::shared_lock lock(mu_);
  return drivers_;
}

std::vector<std::string> Store::reapIdleDrivers(util::Duration idleFor) {
  const DriverTable snapshot = snapshotDrivers();
  const TimePoint cutoff = clock_() - idleFor;
  std::vector<std::string> stopped;
  for (const auto& [name, proc] : snapshot) {
    if (name == "root_driver") continue;
    if (proc->lastUsedAt() > cutoff) continue;
    // A load may have put a fresh instance under the name since the snapshot.
    if (stopDriverIfSame(name, proc, true)) stopped.push_back(name);
  }
  return stopped;
}

std::vector<std::string> Store::listDrivers() {
  return std::vector<std::string>(driverNames.begin(), driverNames.end());
}

std::shared_ptr<const std::vector<Resource>> Store::rootResources() {
  std::shared_lock lock(mu_);
  return rootResources_;
}

}  // namespace host
