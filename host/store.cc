#include "host/store.h"

#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "host/dispatch.h"

namespace host {
namespace {

// One counter for the whole process, shared by upload and handle ids and by
// every Store, so no id is ever issued twice. Changed only under a Store's
// write lock; atomic because two Stores do not share that lock.
std::atomic<int64_t> idCounter{0};

std::string newID(std::string_view prefix) {
  return fmt::format("{}-{}", prefix, idCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The number of the first of n consecutive new ids.
int64_t newIDs(int64_t n) { return idCounter.fetch_add(n, std::memory_order_relaxed) + 1; }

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

// N of a handle id "hdl-N" as newID writes it; nullopt for any other text.
std::optional<int64_t> handleNumber(std::string_view hid) {
  constexpr std::string_view prefix = "hdl-";
  if (!hid.starts_with(prefix)) return std::nullopt;
  std::string_view digits = hid.substr(prefix.size());
  if (digits.empty() || digits.size() > 19 || digits.front() == '0') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string driverInstanceName(std::string_view driverName, std::string_view id) {
  return fmt::format("{}_{}", driverName, id);
}

Store::Store(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes,
             util::Duration uploadIdleTimeout, DriverLaunch launch)
    : maxUploadBytes_(maxUploadBytes),
      maxRetainedUploadBytes_(maxRetainedUploadBytes),
      uploadIdleTimeout_(uploadIdleTimeout),
      launch_(std::move(launch)),
      inFlight_(launch_.inFlightBytes > 0 ? launch_.inFlightBytes : DefaultInFlightBudget()) {
  if (!launch_.clock) launch_.clock = SteadyNow;
  clock_ = launch_.clock;
}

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

// --- Uploads ---

util::Result<std::string> Store::putBlob(std::string b) {
  Blob data = std::make_shared<const std::string>(std::move(b));
  std::unique_lock lock(mu_);
  return putBlobLocked(std::move(data));
}

util::Result<std::string> Store::putBlobLocked(Blob data) {
  const int64_t n = static_cast<int64_t>(data->size());
  reapIdleBlobsLocked(clock_());
  if (n > maxUploadBytes_) {
    return util::Error{fmt::format(
        "upload is {} bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most {} bytes", n,
        maxUploadBytes_)};
  }
  // Compared as a difference so that no sum can overflow.
  while (n > maxRetainedUploadBytes_ - blobBytes_) {
    if (!evictOldestUnusedBlobLocked()) {
      return util::Error{fmt::format(
          "upload needs {} bytes with {} bytes already retained, but "
          "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at most {} bytes and every retained upload "
          "is in use",
          n, blobBytes_, maxRetainedUploadBytes_)};
    }
  }
  std::string id = newID("res");
  blobs_[id] = uploadedBlob{std::move(data), clock_()};
  blobBytes_ += n;
  return id;
}

Blob Store::getBlob(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = blobs_.find(std::string(id));
  if (it == blobs_.end()) return nullptr;
  it->second.lastUsed = clock_();
  return it->second.data;
}

bool Store::reserveBlobForDriver(std::string_view driverName, std::string_view blobID) {
  std::unique_lock lock(mu_);
  auto it = blobs_.find(std::string(blobID));
  if (it == blobs_.end()) return false;
  it->second.lastUsed = clock_();
  driverBlobIDs_[std::string(driverName)] = std::string(blobID);
  return true;
}

void Store::releaseBlobReservation(std::string_view driverName) {
  std::unique_lock lock(mu_);
  driverBlobIDs_.erase(std::string(driverName));
}

std::vector<std::string> Store::reapIdleBlobs(TimePoint now) {
  std::unique_lock lock(mu_);
  return reapIdleBlobsLocked(now);
}

std::vector<std::string> Store::reapIdleBlobsLocked(TimePoint now) {
  std::vector<std::string> removed;
  if (uploadIdleTimeout_ <= util::Duration::zero()) return removed;
  const TimePoint cutoff = now - uploadIdleTimeout_;
  for (const auto& [id, blob] : blobs_) {
    if (blob.lastUsed <= cutoff && !blobInUseLocked(id)) removed.push_back(id);
  }
  for (const std::string& id : removed) removeBlobLocked(id);
  return removed;
}

bool Store::evictOldestUnusedBlobLocked() {
  const std::string* oldest = nullptr;
  TimePoint oldestUse;
  for (const auto& [id, blob] : blobs_) {
    if (blobInUseLocked(id)) continue;
    if (oldest == nullptr || blob.lastUsed < oldestUse) {
      oldest = &id;
      oldestUse = blob.lastUsed;
    }
  }
  if (oldest == nullptr) return false;
  removeBlobLocked(std::string(*oldest));
  return true;
}

bool Store::blobInUseLocked(std::string_view id) const {
  for (const auto& [driver, blobID] : driverBlobIDs_) {
    if (blobID == id) return true;
  }
  return false;
}

void Store::removeBlobLocked(std::string_view id) {
  auto it = blobs_.find(std::string(id));
  if (it == blobs_.end()) return;
  blobBytes_ -= static_cast<int64_t>(it->second.data->size());
  blobs_.erase(it);
  roomFreed_.notify_all();
}

int64_t Store::blobBytes() {
  std::shared_lock lock(mu_);
  return blobBytes_;
}

bool Store::setBlobLastUsed(std::string_view id, TimePoint t) {
  std::unique_lock lock(mu_);
  auto it = blobs_.find(std::string(id));
  if (it == blobs_.end()) return false;
  it->second.lastUsed = t;
  return true;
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
  auto reserved = driverBlobIDs_.find(std::string(name));
  if (reserved != driverBlobIDs_.end()) {
    std::string blobID = std::move(reserved->second);
    driverBlobIDs_.erase(reserved);
    if (retireBlob) removeBlobLocked(blobID);
  }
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
  decltype(blobs_) blobs;
  decltype(listings_) listings;
  {
    std::unique_lock lock(mu_);
    taken.swap(drivers_);
    blobs.swap(blobs_);
    listings.swap(listings_);
    listingsById_.clear();
    looseHandles_.clear();
    driverBlobIDs_.clear();
    blobBytes_ = 0;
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
