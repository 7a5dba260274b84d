// The host's shared state: the uploads (host/uploads.h), the row handles
// (host/listing.h), the running driver instances (host/instances.h) and the
// root rows, composed here behind one reader–writer lock that all of them
// share. No lock of the Store is held while a pipe is read or written or a
// process is started, stopped or waited for.
#ifndef QUORVANE_HOST_STORE_H_
#define QUORVANE_HOST_STORE_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/driver_proc.h"
#include "host/in_flight_budget.h"
#include "host/instances.h"
#include "host/listing.h"
#include "host/messages.h"
#include "host/uploads.h"
#include "util/duration.h"
#include "util/result.h"

namespace host {

class Store;

// The bytes a row serves, read off its listing instance's reply a piece at a
// time; holds that instance's exchange while it lives.
class ChildRange {
 public:
  // Appends at least `want` more bytes, fewer only at the reply's end. Errors
  // carry the texts Store::serveChildRange gives; once bytes have gone out,
  // any error means the bytes were cut short.
  util::Status read(std::string* out, size_t want);
  bool done() const { return !stream_ || stream_->reply().done(); }
  // Once done: the reply counts as no bytes ("size" 0, or no "data").
  bool empty() const {
    return !stream_ || stream_->reply().size() == 0 || stream_->reply().dataEmpty();
  }

 private:
  friend class Store;
  ChildRange(Store& store, ChildHandle h, std::shared_ptr<driverProc> proc,
             std::unique_ptr<driverProc::RangeStream> stream)
      : store_(store), h_(std::move(h)), proc_(std::move(proc)), stream_(std::move(stream)) {}
  util::Error exchangeError(const util::Error& e);

  Store& store_;
  ChildHandle h_;
  std::shared_ptr<driverProc> proc_;
  std::unique_ptr<driverProc::RangeStream> stream_;
};

// The name of an instance opened on a row or an upload: driverName, "_" and the
// handle or upload id (the root's instance is plainly "root_driver").
std::string driverInstanceName(std::string_view driverName, std::string_view id);

class Store {
 public:
  // Limits are not checked here; start-up refuses bad settings first.
  Store(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes, util::Duration uploadIdleTimeout,
        DriverLaunch launch = {});
  Store(const Store&) = delete;
  friend class ChildRange;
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
  Uploads& uploads() { return uploads_; }
  util::Result<std::string> putBlob(std::string b) { return uploads_.put(std::move(b)); }
  util::Result<UploadAdmission> admitUpload(int64_t bytes, util::Duration wait, bool* busy) {
    return uploads_.admit(bytes, wait, busy);
  }
  util::Result<std::string> putBlob(std::string b, UploadAdmission admission) {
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
  Handles& handles() { return handles_; }
  std::string addHandle(ChildHandle h) { return handles_.add(std::move(h)); }
  std::optional<ChildHandle> getHandle(std::string_view hid) { return handles_.get(hid); }

  // --- Driver instances (see host/instances.h) ---
  Instances& instances() { return instances_; }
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
  // The sixteen driver names, a fresh copy each time.
  static std::vector<std::string> listDrivers();

  // --- Loading and range forwarding ---
  // The rows, each with its new handle; empty when the listing had none.
  util::Result<std::vector<Resource>> loadRootDriver();
  util::Result<std::vector<Resource>> loadDriverForHandle(std::string_view driverName,
                                                          const ChildHandle& handle);
  util::Result<std::vector<Resource>> loadDriverForBlob(std::string_view driverName,
                                                        std::string_view blobID);
  // The same loads with the rows as the Store keeps them, for a caller that
  // only writes them out: nothing is copied per row.
  // The room the load holds in the in-flight budget comes with the rows, for
  // the caller to keep until it has written them out.
  using ListingRef = Handles::ListingRef;
  struct LoadedListing {
    ListingRef rows;
    InFlightBudget::Hold held;
  };
  util::Result<LoadedListing> loadListingForHandle(std::string_view driverName,
                                                   const ChildHandle& handle);
  util::Result<LoadedListing> loadListingForBlob(std::string_view driverName,
                                                 std::string_view blobID);
  // Bytes held by loads under way, and the most they may hold.
  InFlightBudget& inFlight() { return inFlight_; }
  // The decoded bytes the listing driver serves for the row.
  util::Result<std::string> serveChildRange(const ChildHandle& h, int64_t off, int64_t length);
  // The same, read in pieces (the request is written here).
  util::Result<std::unique_ptr<ChildRange>> openChildRange(const ChildHandle& h, int64_t off,
                                                           int64_t length);
  // A view of the upload's bytes; none when the upload is unknown or the range empty.
  BlobRange serveBlobRange(std::string_view blobID, int64_t off, int64_t length) {
    return uploads_.range(blobID, off, length);
  }

  // The rows of the last successful root load; null until one succeeded.
  // Empty rows are reported as null too.
  std::shared_ptr<const std::vector<Resource>> rootResources();
  // Once a root load has been made, starts the root driver again when its
  // instance has ended or was stopped, so that the root rows get live handles.
  // One restart at a time; a caller that finds one under way waits for it.
  void restartRootIfEnded();

 private:
  // The loading loop and the registering of the listing, shared by the loads.
  // Answers one document request on the instance's input, with one reply.
  using DocumentSource = std::function<util::Status(driverProc& proc, int64_t off, int64_t length)>;
  // Waits for room in the in-flight budget for a load whose document has
  // `documentBytes` bytes (negative when not known).
  InFlightBudget::Hold admitLoad(int64_t documentBytes);
  // Counts the listing's memory and its reply in `held`; refuses a listing
  // larger than the whole budget.
  util::Result<ListingRef> runLoadingLoop(driverProc& proc, const std::string& instanceName,
                                         const DocumentSource& source, InFlightBudget::Hold& held);
  util::Result<std::vector<Resource>> loadRootDriverLocked();  // rootLoadMu_ held
  // Answers a child's document request with the row's bytes, passed on from
  // the parent's reply a piece at a time.
  util::Status forwardChildRange(driverProc& child, const ChildHandle& h, int64_t off,
                                 int64_t length);

  // One lock over the uploads, the handles and the instances: a stop takes
  // out an instance, its rows, its reservation and its upload in one hold.
  std::shared_mutex mu_;
  std::shared_ptr<const std::vector<Resource>> rootResources_;
  bool rootLoadTried_ = false;  // under mu_
  std::mutex rootLoadMu_;       // one root load at a time; never held with mu_ inside a stop
  DriverLaunch launch_;
  Clock clock_;
  InFlightBudget inFlight_;
  Uploads uploads_;
  Handles handles_;
  Instances instances_;
};

std::unique_ptr<Store> NewStoreWithUploadLimits(int64_t maxUploadBytes,
                                                int64_t maxRetainedUploadBytes,
                                                util::Duration uploadIdleTimeout,
                                                DriverLaunch launch = {});
std::unique_ptr<Store> NewStore(DriverLaunch launch = {});

}  // namespace host

#endif  // QUORVANE_HOST_STORE_H_
