// The host's shared state: the uploads (host/uploads.h), the row handles
// (host/listing.h), the running driver instances (host/instances.h) and the
// loads with the root rows (host/loading.h), composed here behind one reader–writer lock that all
// of them share. No lock of the Store is held while a pipe is read or written or a process is
// started, stopped or waited for. The members below are the only way into the parts: each part
// takes the shared lock itself, and the parts' *Locked members, which expect it held already, stay
// out of callers' reach.
#ifndef QUORVANE_HOST_STORE_H_
#define QUORVANE_HOST_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver_proc.h"
#include "host/in_flight_budget.h"
#include "host/instances.h"
#include "host/listing.h"
#include "host/loading.h"
#include "host/messages.h"
#include "host/uploads.h"
#include "util/duration.h"
#include "util/result.h"

namespace host {

class Store {
 public:
  // Limits are not checked here; start-up refuses bad settings first.
  Store(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes, util::Duration uploadIdleTimeout,
        DriverLaunch launch = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Set once before the Store is shared; read without the lock. Empty: the root
  // driver gets no argument.
  std::string rootDirectory;

  int64_t maxUploadBytes() const { return uploads_.maxUploadBytes(); }
  int64_t maxRetainedUploadBytes() const { return uploads_.maxRetainedUploadBytes(); }
  util::Duration uploadIdleTimeout() const { return uploads_.idleTimeout(); }
  // The Store's clock; the sweeps take their "now" from it.
  TimePoint now() const { return clock_(); }

  // --- Uploads (see host/uploads.h) ---
  util::Result<std::string> putBlob(std::string_view b) { return uploads_.put(b); }
  util::Result<UploadAdmission> admitUpload(std::optional<int64_t> length, util::Duration wait,
                                            bool* busy) {
    return uploads_.admit(length, wait, busy);
  }
  util::Result<std::string> putBlob(hugepages::Bytes b, UploadAdmission admission) {
    return uploads_.put(std::move(b), std::move(admission));
  }
  Blob getBlob(std::string_view id) { return uploads_.get(id); }
  bool reserveBlobForDriver(std::string_view driverName, std::string_view blobID) {
    return uploads_.reserve(driverName, blobID);
  }
  void releaseBlobReservation(std::string_view driverName) {
    uploads_.releaseReservation(driverName);
  }
  std::vector<std::string> reapIdleBlobs(TimePoint now) { return uploads_.reapIdle(now); }
  int64_t blobBytes() { return uploads_.bytes(); }
  bool setBlobLastUsed(std::string_view id, TimePoint t) { return uploads_.setLastUsed(id, t); }

  // --- Handles (see host/listing.h) ---
  std::string addHandle(ChildHandle h) { return handles_.add(std::move(h)); }
  std::optional<ChildHandle> getHandle(std::string_view hid) { return handles_.get(hid); }

  // --- Driver instances (see host/instances.h) ---
  std::shared_ptr<driverProc> getDriver(std::string_view name) { return instances_.get(name); }
  void addDriver(const std::string& name, std::shared_ptr<driverProc> proc) {
    instances_.add(name, std::move(proc));
  }
  std::shared_ptr<driverProc> takeDriver(std::string_view name, bool retireBlob) {
    return instances_.take(name, retireBlob);
  }
  bool stopDriverWithBlobPolicy(std::string_view name, bool retireBlob) {
    return instances_.stopWithBlobPolicy(name, retireBlob);
  }
  bool stopDriverIfSame(std::string_view name, const std::shared_ptr<driverProc>& proc,
                        bool retireBlob) {
    return instances_.stopIfSame(name, proc, retireBlob);
  }
  bool stopDriver(std::string_view name) { return instances_.stop(name); }
  using DriverTable = Instances::Table;
  DriverTable takeDrivers() { return instances_.takeAll(); }
  void stopDrivers() { instances_.stopAll(); }
  DriverTable snapshotDrivers() { return instances_.snapshot(); }
  std::vector<std::string> reapIdleDrivers(util::Duration idleFor) {
    return instances_.reapIdle(idleFor);
  }
  // The built-in driver names (host/dispatch.h), a fresh copy each time.
  static std::vector<std::string> listDrivers();
  // Whether a load may start the driver: one of the built-in names, or, for
  // drivers of another executable (DriverLaunch::executable), any name, as
  // only that executable knows its own.
  bool startsDriver(std::string_view name) const;

  // --- Loading and range forwarding (see host/loading.h) ---
  util::Result<std::vector<Resource>> loadRootDriver() { return loading_.loadRootDriver(); }
  util::Result<std::vector<Resource>> loadDriverForHandle(std::string_view driverName,
                                                          const ChildHandle& handle) {
    return loading_.loadDriverForHandle(driverName, handle);
  }
  util::Result<std::vector<Resource>> loadDriverForBlob(std::string_view driverName,
                                                        std::string_view blobID) {
    return loading_.loadDriverForBlob(driverName, blobID);
  }
  using ListingRef = Loading::ListingRef;
  using LoadedListing = Loading::LoadedListing;
  util::Result<LoadedListing> loadListingForHandle(std::string_view driverName,
                                                   const ChildHandle& handle) {
    return loading_.loadListingForHandle(driverName, handle);
  }
  util::Result<LoadedListing> loadListingForBlob(std::string_view driverName,
                                                 std::string_view blobID) {
    return loading_.loadListingForBlob(driverName, blobID);
  }
  InFlightBudget& inFlight() { return loading_.inFlight(); }
  util::Result<std::string> serveChildRange(const ChildHandle& h, int64_t off, int64_t length) {
    return loading_.serveChildRange(h, off, length);
  }
  util::Result<std::unique_ptr<ChildRange>> openChildRange(const ChildHandle& h, int64_t off,
                                                           int64_t length) {
    return loading_.openChildRange(h, off, length);
  }
  util::Result<std::unique_ptr<ChildRange>> openChildRange(const ChildHandle& h,
                                                           const ChildRange::Source& from,
                                                           int64_t off, int64_t length,
                                                           std::stop_token cancel) {
    return loading_.openChildRange(h, from, off, length, std::move(cancel));
  }
  BlobRange serveBlobRange(std::string_view blobID, int64_t off, int64_t length) {
    return uploads_.range(blobID, off, length);
  }
  std::shared_ptr<const std::vector<Resource>> rootResources() { return loading_.rootResources(); }
  void restartRootIfEnded() { loading_.restartRootIfEnded(); }

 private:
  // One lock over the uploads, the handles, the instances and the root rows:
  // a stop takes out an instance, its rows, its reservation and its upload in
  // one hold.
  std::shared_mutex mu_;
  DriverLaunch launch_;
  Clock clock_;
  Uploads uploads_;
  Handles handles_;
  Instances instances_;
  Loading loading_;
};

std::unique_ptr<Store> NewStoreWithUploadLimits(int64_t maxUploadBytes,
                                                int64_t maxRetainedUploadBytes,
                                                util::Duration uploadIdleTimeout,
                                                DriverLaunch launch = {});
std::unique_ptr<Store> NewStore(DriverLaunch launch = {});

}  // namespace host

#endif  // QUORVANE_HOST_STORE_H_
