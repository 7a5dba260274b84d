#include "host/instances.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>

namespace host {
namespace {

// Frees the rows of a taken-out instance. The allocator keeps freed memory
// for reuse unless asked; after a large listing, give it back to the system.
void releaseListings(std::vector<Handles::ListingRef> dropped) {
  size_t rows = 0;
  for (const auto& listing : dropped) rows += listing->size();
  dropped.clear();
#ifdef __GLIBC__
  constexpr size_t kLargeListing = 100000;
  if (rows >= kLargeListing) malloc_trim(0);
#endif
}

}  // namespace

Instances::Instances(std::shared_mutex& mu, Clock clock, Uploads& uploads, Handles& handles)
    : mu_(mu), clock_(std::move(clock)), uploads_(uploads), handles_(handles) {}

std::shared_ptr<driverProc> Instances::get(std::string_view name) {
  std::shared_lock lock(mu_);
  return getLocked(name);
}

std::shared_ptr<driverProc> Instances::getLocked(std::string_view name) const {
  auto it = drivers_.find(std::string(name));
  if (it == drivers_.end()) return nullptr;
  return it->second;
}

void Instances::add(const std::string& name, std::shared_ptr<driverProc> proc) {
  // A replaced record is let go only after the lock: its last owner waits for the child.
  std::shared_ptr<driverProc> replaced;
  std::unique_lock lock(mu_);
  std::shared_ptr<driverProc>& slot = drivers_[name];
  replaced = std::move(slot);
  slot = std::move(proc);
  lock.unlock();
}

std::shared_ptr<driverProc> Instances::take(std::string_view name, bool retireBlob) {
  return takeIf(name, retireBlob, nullptr);
}

std::shared_ptr<driverProc> Instances::takeIf(std::string_view name, bool retireBlob,
                                              const driverProc* expected) {
  std::vector<Handles::ListingRef> dropped;
  std::unique_lock lock(mu_);
  auto it = drivers_.find(std::string(name));
  if (it == drivers_.end()) return nullptr;
  if (expected != nullptr && it->second.get() != expected) return nullptr;
  std::shared_ptr<driverProc> proc = std::move(it->second);
  drivers_.erase(it);
  // Freed once the lock is let go.
  dropped = handles_.dropInstanceLocked(name);
  uploads_.dropReservationLocked(name, retireBlob);
  lock.unlock();
  releaseListings(std::move(dropped));
  return proc;
}

bool Instances::stopWithBlobPolicy(std::string_view name, bool retireBlob) {
  std::shared_ptr<driverProc> proc = take(name, retireBlob);
  if (!proc) return false;
  proc->stop();
  return true;
}

bool Instances::stop(std::string_view name) { return stopWithBlobPolicy(name, true); }

bool Instances::stopIfSame(std::string_view name, const std::shared_ptr<driverProc>& proc,
                           bool retireBlob) {
  std::shared_ptr<driverProc> taken = takeIf(name, retireBlob, proc.get());
  if (!taken) return false;
  taken->stop();
  return true;
}

Instances::Table Instances::takeAll() {
  Table taken;
  std::vector<Blob> blobs;
  Handles::ByInstance listings;
  {
    std::unique_lock lock(mu_);
    taken.swap(drivers_);
    blobs = uploads_.clearLocked();
    listings = handles_.clearLocked();
  }
  return taken;
}

void Instances::stopAll() {
  for (auto& [name, proc] : takeAll()) proc->stop();
}

Instances::Table Instances::snapshot() {
  std::shared_lock lock(mu_);
  return drivers_;
}

std::vector<std::string> Instances::reapIdle(util::Duration idleFor) {
  const Table table = snapshot();
  const TimePoint cutoff = util::SaturatingAdd(clock_(), -idleFor);
  std::vector<std::string> stopped;
  for (const auto& [name, proc] : table) {
    if (name == "root_driver") continue;
    if (proc->lastUsedAt() > cutoff) continue;
    // A load may have put a fresh instance under the name since the snapshot.
    if (stopIfSame(name, proc, true)) stopped.push_back(name);
  }
  return stopped;
}

}  // namespace host
