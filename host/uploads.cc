/*
 * Keeps uploaded byte blobs under string ids within a budget of retained bytes, and counts uploads
 * whose bodies are still being read against that same budget. Methods that lock take the owner's
 * mutex themselves; the Locked ones expect it already held. admit and growTo wait on roomFreed_,
 * which removals, dropped reservations and released admissions signal. An admission's room passes
 * to its stored upload in one hold of the lock, and putLocked then evicts the least recently used
 * unreserved blobs only as far as the new one needs. A reservation maps a driver name to one blob
 * id and shields that blob from eviction and idle reaping.
 */
#include "host/uploads.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "host/ids.h"
#include "util/byte_range.h"

namespace host {

Uploads::Uploads(std::shared_mutex& mu, Clock clock, int64_t maxUploadBytes,
                 int64_t maxRetainedUploadBytes, util::Duration uploadIdleTimeout)
    : mu_(mu),
      clock_(std::move(clock)),
      maxUploadBytes_(maxUploadBytes),
      maxRetainedUploadBytes_(maxRetainedUploadBytes),
      idleTimeout_(uploadIdleTimeout) {}

util::Result<std::string> Uploads::put(std::string_view b) {
  // The copy is made before the lock is taken, so copying does not hold up other callers.
  hugepages::Bytes bytes;
  bytes.append(b);
  Blob data = std::make_shared<const hugepages::Bytes>(std::move(bytes));
  std::unique_lock lock(mu_);
  return putLocked(std::move(data));
}

util::Result<std::string> Uploads::putLocked(Blob data) {
  const int64_t n = static_cast<int64_t>(data->size());
  // Idle uploads are reaped first, so their bytes no longer count in the checks that follow.
  reapIdleLocked(clock_());
  if (n > maxUploadBytes_) {
    return util::Error{
        fmt::format("upload is {} bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most {} bytes", n,
                    maxUploadBytes_)};
  }
  // Nothing is evicted unless the upload then fits. Compared as differences
  // so that no sum can overflow.
  if (n > maxRetainedUploadBytes_ - reservedBytesLocked()) return inUseError(n);
  // Since n fits beside the reserved bytes, and evicting every unreserved upload leaves only
  // reserved bytes retained, this loop always ends with room for n. Example: with budget 10, 7
  // bytes reserved and n of 3, it evicts until at most 7 bytes remain.
  while (n > maxRetainedUploadBytes_ - blobBytes_ && evictOldestUnusedLocked()) {
  }
  std::string id = newID("res");
  blobs_[id] = uploadedBlob{std::move(data), clock_()};
  blobBytes_ += n;
  return id;
}

Blob Uploads::get(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = blobs_.find(std::string(id));
  if (it == blobs_.end()) return nullptr;
  it->second.lastUsed = clock_();
  return it->second.data;
}

bool Uploads::reserve(std::string_view driverName, std::string_view blobID) {
  std::unique_lock lock(mu_);
  auto it = blobs_.find(std::string(blobID));
  if (it == blobs_.end()) return false;
  it->second.lastUsed = clock_();
  // A driver holds at most one reservation: reserving again replaces its previous one, which then
  // becomes evictable.
  driverBlobIDs_[std::string(driverName)] = std::string(blobID);
  return true;
}

void Uploads::releaseReservation(std::string_view driverName) {
  std::unique_lock lock(mu_);
  driverBlobIDs_.erase(std::string(driverName));
  roomFreed_.notify_all();  // the upload may now be evicted
}

std::vector<std::string> Uploads::reapIdle(TimePoint now) {
  std::unique_lock lock(mu_);
  return reapIdleLocked(now);
}

std::vector<std::string> Uploads::reapIdleLocked(TimePoint now) {
  std::vector<std::string> removed;
  if (idleTimeout_ <= util::Duration::zero()) return removed;
  // Example: with a 30-minute timeout, an upload last used exactly 30 minutes before now sits at
  // the cutoff and is removed.
  const TimePoint cutoff = util::SaturatingAdd(now, -idleTimeout_);
  for (const auto& [id, blob] : blobs_) {
    if (blob.lastUsed <= cutoff && !inUseLocked(id)) removed.push_back(id);
  }
  for (const std::string& id : removed) removeLocked(id);
  return removed;
}

bool Uploads::evictOldestUnusedLocked() {
  const std::string* oldest = nullptr;
  TimePoint oldestUse;
  for (const auto& [id, blob] : blobs_) {
    if (inUseLocked(id)) continue;
    if (oldest == nullptr || blob.lastUsed < oldestUse) {
      oldest = &id;
      oldestUse = blob.lastUsed;
    }
  }
  if (oldest == nullptr) return false;
  // The id is copied first because removeLocked erases the map entry that owns the key oldest
  // points to.
  removeLocked(std::string(*oldest));
  return true;
}

bool Uploads::inUseLocked(std::string_view id) const {
  for (const auto& [driver, blobID] : driverBlobIDs_) {
    if (blobID == id) return true;
  }
  return false;
}

int64_t Uploads::reservedBytesLocked() const {
  int64_t reserved = 0;
  for (const auto& [id, blob] : blobs_) {
    if (inUseLocked(id)) reserved += static_cast<int64_t>(blob.data->size());
  }
  return reserved;
}

int64_t Uploads::keptForOldestLocked(uint64_t growing) const {
  // Growing places start at 1, so an announced upload (growing 0) is never the oldest and always
  // leaves it its room. Example: with a per-upload limit of 6, an oldest growing upload holding 3
  // keeps 3 more; holding 6 or more, it keeps 0.
  if (growing_.empty() || growing_.begin()->first == growing) return 0;
  return std::max<int64_t>(0, maxUploadBytes_ - growing_.begin()->second);
}

util::Error Uploads::inUseError(int64_t bytes) const {
  return util::Error{
      fmt::format("upload needs {} bytes with {} bytes already retained, but "
                  "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at most "
                  "{} bytes and every retained upload is in use",
                  bytes, blobBytes_, maxRetainedUploadBytes_)};
}

util::Error Uploads::busyError(int64_t bytes, int64_t others) const {
  return util::Error{fmt::format(
      "cannot accept an upload of {} bytes now: uploads being read hold {} bytes and retained ones "
      "{} bytes of the {} "
      "bytes that QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows; try again once they are done",
      bytes, others, blobBytes_, maxRetainedUploadBytes_)};
}

void Uploads::removeLocked(std::string_view id) {
  auto it = blobs_.find(std::string(id));
  if (it == blobs_.end()) return;
  blobBytes_ -= static_cast<int64_t>(it->second.data->size());
  blobs_.erase(it);
  roomFreed_.notify_all();
}

int64_t Uploads::bytes() {
  std::shared_lock lock(mu_);
  return blobBytes_;
}

bool Uploads::setLastUsed(std::string_view id, TimePoint t) {
  std::unique_lock lock(mu_);
  auto it = blobs_.find(std::string(id));
  if (it == blobs_.end()) return false;
  it->second.lastUsed = t;
  return true;
}

BlobRange Uploads::range(std::string_view blobID, int64_t off, int64_t length) {
  Blob blob = get(blobID);
  if (!blob) return {};
  const int64_t count = util::RangeCount(static_cast<int64_t>(blob->size()), off, length);
  if (count == 0) return {blob, {}};
  return {blob, blob->view().substr(static_cast<size_t>(off), static_cast<size_t>(count))};
}

void Uploads::dropReservationLocked(std::string_view driverName, bool retire) {
  auto reserved = driverBlobIDs_.find(std::string(driverName));
  if (reserved == driverBlobIDs_.end()) return;
  std::string blobID = std::move(reserved->second);
  driverBlobIDs_.erase(reserved);
  if (retire) removeLocked(blobID);
  // Waiters are woken even without retire: the blob is no longer reserved, so its bytes stop
  // counting against their room.
  roomFreed_.notify_all();
}

std::vector<Blob> Uploads::clearLocked() {
  std::vector<Blob> dropped;
  dropped.reserve(blobs_.size());
  for (auto& [id, blob] : blobs_) dropped.push_back(std::move(blob.data));
  blobs_.clear();
  driverBlobIDs_.clear();
  // Admissions still being read keep their holds, since admittedBytes_ and growing_ are left as
  // they are.
  blobBytes_ = 0;
  return dropped;
}

// --- Admission before an upload's body is read ---

UploadAdmission::~UploadAdmission() {
  if (uploads_ == nullptr) return;
  std::unique_lock lock(uploads_->mu_);
  uploads_->releaseAdmissionLocked(bytes_, growing_);
}

void Uploads::releaseAdmissionLocked(int64_t bytes, uint64_t growing) {
  admittedBytes_ -= bytes;
  growing_.erase(growing);
  roomFreed_.notify_all();
}

util::Status Uploads::waitForRoomLocked(std::unique_lock<std::shared_mutex>& lock, int64_t bytes,
                                        int64_t held, uint64_t growing, util::Duration wait,
                                        bool* busy) {
  *busy = false;
  // The deadline uses the steady clock, not the Clock passed to the constructor.
  const auto deadline = util::SaturatingAdd(std::chrono::steady_clock::now(), wait);
  // The first pass checks without waiting; each later pass follows a wake-up or the deadline, and
  // room is checked again either way, so a zero wait fails as busy after one more check.
  for (bool late = false;;
       late = roomFreed_.wait_until(lock, deadline) == std::cv_status::timeout) {
    // Compared as differences so that no sum can overflow.
    const int64_t others = admittedBytes_ - held + keptForOldestLocked(growing);
    if (bytes <= maxRetainedUploadBytes_ - reservedBytesLocked() - others) return {};
    // Only reserved uploads are left, and nothing being read will free room.
    if (others == 0) return inUseError(bytes);
    if (late) {
      *busy = true;
      return busyError(bytes, others);
    }
  }
}

util::Result<UploadAdmission> Uploads::admit(std::optional<int64_t> length, util::Duration wait,
                                             bool* busy) {
  // An unknown length starts with a hold of 0 and a fresh place in growing_, which later growTo
  // calls raise.
  const int64_t bytes = length.value_or(0);
  std::unique_lock lock(mu_);
  util::Status room = waitForRoomLocked(lock, bytes, 0, 0, wait, busy);
  if (!room.ok()) return room.error();
  admittedBytes_ += bytes;
  if (length) return UploadAdmission(this, bytes, 0);
  growing_.emplace(++lastGrowing_, 0);
  return UploadAdmission(this, 0, lastGrowing_);
}

util::Status UploadAdmission::growTo(int64_t bytes, util::Duration wait, bool* busy) {
  *busy = false;
  if (uploads_ == nullptr || bytes <= bytes_) return {};
  std::unique_lock lock(uploads_->mu_);
  util::Status room = uploads_->waitForRoomLocked(lock, bytes, bytes_, growing_, wait, busy);
  if (!room.ok()) return room;
  uploads_->admittedBytes_ += bytes - bytes_;
  bytes_ = bytes;
  // Announced admissions have no growing_ entry; for a growing one the entry is updated so
  // keptForOldestLocked sees how close the oldest is to the per-upload limit.
  if (auto it = uploads_->growing_.find(growing_); it != uploads_->growing_.end())
    it->second = bytes;
  return {};
}

util::Result<std::string> Uploads::put(hugepages::Bytes b, UploadAdmission admission) {
  Blob data = std::make_shared<const hugepages::Bytes>(std::move(b));
  std::unique_lock lock(mu_);
  // The room passes to the upload within one hold of the lock, so no other
  // upload can take it in between.
  releaseAdmissionLocked(admission.bytes_, admission.growing_);
  // Clearing uploads_ keeps the destructor from giving the room back a second time; the room is
  // given back whether or not putLocked then stores the upload.
  admission.uploads_ = nullptr;
  return putLocked(std::move(data));
}

}  // namespace host
