// Uploaded documents the host keeps for the drivers opened on them: the
// retained budget, admission of uploads before their bodies are read, the
// reservations of running instances, and idle retention.
#ifndef QUORVANE_HOST_UPLOADS_H_
#define QUORVANE_HOST_UPLOADS_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/driver_proc.h"
#include "util/duration.h"
#include "util/hugepages.h"
#include "util/result.h"

namespace host {

inline constexpr int64_t defaultMaxUploadBytes = 67108864;
inline constexpr int64_t defaultMaxRetainedUploadBytes = 268435456;
inline constexpr util::Duration defaultUploadIdleTimeout = std::chrono::minutes(30);

// Upload bytes are shared, never copied: a load still sending an upload keeps it
// alive after the host has dropped it. They are kept as the request's body
// was read into memory.
using Blob = std::shared_ptr<const hugepages::Bytes>;

// Bytes handed on without a copy: a view into `blob`, valid while `blob` is held.
struct BlobRange {
  Blob blob;
  std::string_view bytes;
};

class Uploads;

// Room in the retained budget held for one upload while its body is read; gives
// the room back when dropped unless the upload was stored with it.
class UploadAdmission {
 public:
  UploadAdmission(UploadAdmission&& other) noexcept
      : uploads_(other.uploads_), bytes_(other.bytes_), growing_(other.growing_) {
    other.uploads_ = nullptr;
  }
  UploadAdmission& operator=(UploadAdmission&&) = delete;
  ~UploadAdmission();
  int64_t bytes() const { return bytes_; }
  // For a body whose length is known only once read: holds `bytes` in all when
  // that is more than held so far, waiting for room as Uploads::admit does.
  util::Status growTo(int64_t bytes, util::Duration wait, bool* busy);

 private:
  friend class Uploads;
  UploadAdmission(Uploads* uploads, int64_t bytes, uint64_t growing)
      : uploads_(uploads), bytes_(bytes), growing_(growing) {}
  Uploads* uploads_;
  int64_t bytes_;
  uint64_t growing_;  // its place among the growing uploads; 0 for an announced length
};

class Uploads {
 public:
  // `mu` is the owner's lock, which also guards the handles and the running
  // instances: a stop drops an instance's rows, its reservation and its
  // upload in one hold of it. Limits are not checked here; start-up refuses
  // bad settings first.
  Uploads(std::shared_mutex& mu, Clock clock, int64_t maxUploadBytes,
          int64_t maxRetainedUploadBytes, util::Duration uploadIdleTimeout);
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  int64_t maxUploadBytes() const { return maxUploadBytes_; }
  int64_t maxRetainedUploadBytes() const { return maxRetainedUploadBytes_; }
  util::Duration idleTimeout() const { return idleTimeout_; }

  // Sweeps idle uploads, then stores `b` under a new "res-N" id, evicting the
  // least recently used unreserved uploads while over budget. Evicts nothing
  // unless `b` then fits. The bytes are copied: for callers that make them
  // in memory, not for a request's body.
  util::Result<std::string> put(std::string_view b);
  // Before an upload's body is read: holds `length` bytes of the retained
  // budget for it, or none for a body whose length is known only once read,
  // which grows its hold as it comes (UploadAdmission::growTo). Room taken by
  // reserved uploads and by other uploads being read is not there; room taken
  // by unreserved uploads is, since they may be evicted, but nothing is
  // evicted until the upload is stored: one that fails leaves every stored
  // upload in place. So retained uploads and those being read hold at most
  // twice the budget together, whatever the number of clients. When uploads
  // being read hold the room, waits up to `wait` for them (then fails with
  // *busy set); when only reserved uploads do, fails at once.
  //
  // Growing uploads that all waited on each other's room would wait out their
  // time together. So the oldest of them also keeps room to reach the
  // per-upload limit: every other upload leaves it that room, and the oldest
  // always ends, passing room for a whole upload to the next.
  util::Result<UploadAdmission> admit(std::optional<int64_t> length, util::Duration wait,
                                      bool* busy);
  // put for an admitted upload; the room held for it passes to the upload.
  util::Result<std::string> put(hugepages::Bytes b, UploadAdmission admission);
  // The bytes (refreshing their last use), or null when unknown.
  Blob get(std::string_view id);
  bool reserve(std::string_view driverName, std::string_view blobID);
  void releaseReservation(std::string_view driverName);
  // Removes every unreserved upload last used at least the idle timeout before
  // `now`; returns their ids. Does nothing when the timeout is 0 or less.
  std::vector<std::string> reapIdle(TimePoint now);
  // Sum of the retained uploads' byte counts.
  int64_t bytes();
  // For the retention check: sets an upload's last use; false when unknown.
  bool setLastUsed(std::string_view id, TimePoint t);
  // A view of the upload's bytes; none when the upload is unknown or the range empty.
  BlobRange range(std::string_view blobID, int64_t off, int64_t length);

  // With the owner's write lock held: drops the instance's reservation and,
  // with retire, the upload it reserved.
  void dropReservationLocked(std::string_view driverName, bool retire);
  // With the owner's write lock held: forgets every upload and reservation.
  // The bytes are handed back, to be freed once the lock is let go.
  std::vector<Blob> clearLocked();

 private:
  friend class UploadAdmission;
  struct uploadedBlob {
    Blob data;
    TimePoint lastUsed;
  };

  util::Result<std::string> putLocked(Blob data);
  std::vector<std::string> reapIdleLocked(TimePoint now);
  bool evictOldestUnusedLocked();
  bool inUseLocked(std::string_view id) const;
  // The bytes of the uploads that some instance reserves: no eviction frees them.
  int64_t reservedBytesLocked() const;
  // Room that the oldest growing upload keeps for itself, for any upload but
  // `growing` (an UploadAdmission's place).
  int64_t keptForOldestLocked(uint64_t growing) const;
  // Waits until an upload that holds `held` bytes, at `growing`, can hold
  // `bytes` in all.
  util::Status waitForRoomLocked(std::unique_lock<std::shared_mutex>& lock, int64_t bytes,
                                 int64_t held, uint64_t growing, util::Duration wait, bool* busy);
  void removeLocked(std::string_view id);
  void releaseAdmissionLocked(int64_t bytes, uint64_t growing);
  util::Error inUseError(int64_t bytes) const;
  // `others`: what the other uploads being read hold.
  util::Error busyError(int64_t bytes, int64_t others) const;

  std::shared_mutex& mu_;
  const Clock clock_;
  const int64_t maxUploadBytes_;
  const int64_t maxRetainedUploadBytes_;
  const util::Duration idleTimeout_;
  std::unordered_map<std::string, uploadedBlob> blobs_;
  int64_t blobBytes_ = 0;
  int64_t admittedBytes_ = 0;            // held by uploads being read
  std::map<uint64_t, int64_t> growing_;  // uploads of unknown length being read, oldest first
  uint64_t lastGrowing_ = 0;
  std::condition_variable_any roomFreed_;  // waited on by admit and growTo
  // The upload each running instance opened on reads from.
  std::unordered_map<std::string, std::string> driverBlobIDs_;
};

}  // namespace host

#endif  // QUORVANE_HOST_UPLOADS_H_
