// Opening a node (starting its driver, feeding it its document, registering its
// rows), the in-flight budget the loads share, the root rows, and forwarding
// range requests to the instance that listed a row.
#ifndef QUORVANE_HOST_LOADING_H_
#define QUORVANE_HOST_LOADING_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver_proc.h"
#include "host/in_flight_budget.h"
#include "host/instances.h"
#include "host/listing.h"
#include "host/messages.h"
#include "host/uploads.h"
#include "util/result.h"

namespace host {

// The name of an instance opened on a row or an upload: driverName, "_" and the
// handle or upload id (the root's instance is plainly "root_driver").
std::string driverInstanceName(std::string_view driverName, std::string_view id);

class Loading;

// The bytes a row serves, read off its listing instance's reply a piece at a
// time; holds that instance's exchange while it lives.
class ChildRange {
 public:
  // Where a read's later windows go: the instance that served its first,
  // and the version of the row that its reply named (empty: none named).
  struct Source {
    std::shared_ptr<driverProc> proc;
    std::string version;
  };

  // Appends at least `want` more bytes, fewer only at the reply's end. Errors
  // carry the texts Loading::serveChildRange gives; once bytes have gone out,
  // any error means the bytes were cut short.
  util::Status read(hugepages::Bytes* out, size_t want);
  bool done() const { return !stream_ || stream_->reply().done(); }
  // Once done: the reply counts as no bytes ("size" 0, or no "data").
  bool empty() const {
    return !stream_ || stream_->reply().size() == 0 || stream_->reply().dataEmpty();
  }
  // Once done: the instance and the version the bytes came from.
  Source source() const {
    return Source{proc_, stream_ ? stream_->reply().version() : std::string()};
  }
  // Once done: the whole row's byte count in that version, or -1 when the
  // driver does not know it.
  int64_t total() const { return stream_ ? stream_->reply().total() : -1; }
  // Ends the exchange before its reply has been read whole, without reading
  // the rest: the instance, out of step, is stopped.
  void abandon();

 private:
  friend class Loading;
  ChildRange(Instances& instances, ChildHandle h, std::shared_ptr<driverProc> proc,
             std::unique_ptr<driverProc::RangeStream> stream)
      : instances_(instances),
        h_(std::move(h)),
        proc_(std::move(proc)),
        stream_(std::move(stream)) {}
  util::Error exchangeError(const util::Error& e);

  Instances& instances_;
  ChildHandle h_;
  std::shared_ptr<driverProc> proc_;
  std::unique_ptr<driverProc::RangeStream> stream_;
};

class Loading {
 public:
  // `mu` is the owner's lock over the uploads, handles and instances; it
  // guards the root rows too. `rootDirectory` is read without the lock (set
  // once before the owner is shared; empty: the root driver gets no argument).
  Loading(std::shared_mutex& mu, const std::string& rootDirectory, const DriverLaunch& launch,
          Uploads& uploads, Handles& handles, Instances& instances);
  Loading(const Loading&) = delete;
  Loading& operator=(const Loading&) = delete;

  // The rows, each with its new handle; empty when the listing had none.
  // Loads of one instance name that come while one is under way wait for it
  // and answer with its rows: opening a node twice at once opens it once.
  util::Result<std::vector<Resource>> loadRootDriver();
  util::Result<std::vector<Resource>> loadDriverForHandle(std::string_view driverName,
                                                          const ChildHandle& handle);
  util::Result<std::vector<Resource>> loadDriverForBlob(std::string_view driverName,
                                                        std::string_view blobID);
  // The same loads with the rows as they are kept, for a caller that only
  // writes them out: nothing is copied per row.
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
  // The same from `from`'s instance and version, whatever the name now
  // stands for: the later windows of a download or a load. A stopped instance is not running;
  // `cancel` ends the wait for its exchange.
  util::Result<std::unique_ptr<ChildRange>> openChildRange(const ChildHandle& h,
                                                           const ChildRange::Source& from,
                                                           int64_t off, int64_t length,
                                                           std::stop_token cancel);

  // The rows of the last successful root load; null until one succeeded.
  // Empty rows are reported as null too.
  std::shared_ptr<const std::vector<Resource>> rootResources();
  // Once a root load has been made, starts the root driver again when its
  // instance has ended or was stopped, so that the root rows get live handles.
  // A row listed again (same name and kind) keeps the handle it had in any
  // listing since the last loadRootDriver, whatever the restarts in between
  // listed, so that a page showing former rows goes on working. One restart at
  // a time, never queued behind other loads in the in-flight budget; a caller
  // that finds one under way waits for it.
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
  // The arguments of a driver started by a load: the root driver gets the
  // root directory whatever opens it.
  std::vector<std::string> driverArgs(std::string_view driverName) const;
  // rootLoadMu_ held. On a `restart`, rows listed before keep their handles.
  util::Result<std::vector<Resource>> loadRootDriverLocked(bool restart);
  // rootLoadMu_ held: gives each row the handle that a row of the same name
  // and kind had in an earlier root listing, now naming the new instance's
  // row, and remembers the handles of the others. The n-th of several rows of
  // one name and kind takes the n-th such handle.
  void keepRootHandles(std::vector<Resource>* rows);
  // Runs `load` for the instance name, or, while a load of it is under way,
  // waits for that one and answers with its rows.
  struct SharedLoad;
  util::Result<LoadedListing> loadShared(const std::string& instanceName,
                                         const std::function<util::Result<LoadedListing>()>& load);
  util::Result<LoadedListing> loadHandleListing(std::string_view driverName,
                                                const ChildHandle& handle);
  util::Result<LoadedListing> loadBlobListing(std::string_view driverName, std::string_view blobID);
  // Answers a child's document request with the row's bytes, read from the
  // parent a window at a time and passed on in pieces, as one reply.
  util::Status forwardChildRange(driverProc& child, const ChildHandle& h, int64_t off,
                                 int64_t length);

  std::shared_mutex& mu_;
  const std::string& rootDirectory_;
  const DriverLaunch& launch_;
  Uploads& uploads_;
  Handles& handles_;
  Instances& instances_;
  InFlightBudget inFlight_;
  std::shared_ptr<const std::vector<Resource>> rootResources_;  // under mu_
  bool rootLoadTried_ = false;                                  // under mu_
  bool rootRestarting_ = false;  // under mu_; until the former handles are back
  std::mutex rootLoadMu_;        // one root load at a time; never held with mu_ inside a stop
  // Under rootLoadMu_: the handles the root's rows had since the last
  // loadRootDriver, by name and kind, in the order listed.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> rootHandles_;
  std::mutex sharedMu_;  // guards underWay_ alone
  std::map<std::string, std::shared_ptr<SharedLoad>, std::less<>> underWay_;
};

}  // namespace host

#endif  // QUORVANE_HOST_LOADING_H_
