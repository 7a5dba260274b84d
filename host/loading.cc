#include "host/loading.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/driverlib/range_reply_text.h"
#include "host/dispatch.h"
#include "host/row_download.h"
#include "host/row_windows.h"

namespace host {
namespace {

constexpr std::string_view kRootDriver = "root_driver";
// The root's instance is named after its driver alone.
constexpr std::string_view kRootInstance = kRootDriver;

// Runs `f` on scope exit unless dismissed.
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() {
    if (armed_) f_();
  }
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

// Writes one range reply to a driver from bytes handed over in pieces: the
// base64 goes out as the bytes come, so a document of any size passes through
// in bounded memory.
class ReplyWriter {
 public:
  explicit ReplyWriter(driverProc& proc) : proc_(proc) {}
  util::Status add(std::string_view bytes) { return proc_.writeMessagePart(text_.Add(bytes)); }
  util::Status finish() { return proc_.writeMessage(text_.Finish()); }

 private:
  driverProc& proc_;
  driverlib::RangeReplyText text_;
};

// Whether the driver's process has ended. Its pipes close as it exits, a
// moment before it can be collected, so a failed exchange gives it that moment.
bool hasEnded(driverProc& proc) {
  auto pause = std::chrono::milliseconds(1);
  for (int i = 0; i < 8; ++i, pause *= 2) {
    if (proc.ended()) return true;
    std::this_thread::sleep_for(pause);
  }
  return proc.ended();
}

// Pieces of a document on their way to a child driver.
constexpr size_t kDocumentPiece = size_t{3} << 18;  // 768 KiB, a whole number of base64 groups
// How a row's document is read from its parent: windows of 512 KiB, the next
// read while the last is written on. The host then holds at most the
// read-ahead, the window being read and the piece being written with its
// text, under the 2 MiB a load is counted at beyond its document (admitLoad).
constexpr RowDownload::Windows kDocumentWindows{int64_t{1} << 19, int64_t{1} << 19,
                                                int64_t{3} << 18};

// Writes bytes on to a child's reply a piece at a time, so that the text of
// one piece is all the reply holds.
util::Status writeInPieces(ReplyWriter& reply, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); i += RowWindows::kPiece) {
    util::Status st = reply.add(bytes.substr(i, RowWindows::kPiece));
    if (!st.ok()) return st;
  }
  return util::Status();
}

}  // namespace

std::string driverInstanceName(std::string_view driverName, std::string_view id) {
  return fmt::format("{}_{}", driverName, id);
}

Loading::Loading(std::shared_mutex& mu, const std::string& rootDirectory,
                 const DriverLaunch& launch, Uploads& uploads, Handles& handles,
                 Instances& instances)
    : mu_(mu),
      rootDirectory_(rootDirectory),
      launch_(launch),
      uploads_(uploads),
      handles_(handles),
      instances_(instances),
      inFlight_(launch.inFlightBytes > 0 ? launch.inFlightBytes : DefaultInFlightBudget()) {}

std::shared_ptr<const std::vector<Resource>> Loading::rootResources() {
  std::shared_lock lock(mu_);
  return rootResources_;
}

InFlightBudget::Hold Loading::admitLoad(int64_t documentBytes) {
  // The host itself holds little of a load: the document passes through in
  // pieces, the rows are read as they come and kept at a few bytes each (a
  // 16 MB CSV's half a million rows take under 3 MB), and a large reply goes
  // out in pieces. The child it feeds holds the whole document while it lists,
  // so a load is counted at its document plus the pieces; rows beyond that are
  // added once read.
  constexpr int64_t kPerLoad = int64_t{2} << 20;
  const int64_t doc = std::clamp<int64_t>(documentBytes, 0, inFlight_.limit());
  return inFlight_.admit(doc + kPerLoad);
}

util::Result<Loading::ListingRef> Loading::runLoadingLoop(driverProc& proc,
                                                          const std::string& instanceName,
                                                          const DocumentSource& source,
                                                          InFlightBudget::Hold& held) {
  auto take = [&](Listing rows) -> util::Result<ListingRef> {
    proc.markListed();
    // The rows, and the reply written from them: whole when small, else in
    // pieces.
    const int64_t bytes = static_cast<int64_t>(
        rows.memoryBytes() + std::min(rows.jsonSize(), Listing::kReplyPieceBytes));
    if (bytes > inFlight_.limit()) {
      return util::Error{
          fmt::format("cannot keep the listing of {}: its {} rows need {} bytes with their reply, "
                      "but the host holds at "
                      "most {} bytes for documents and replies in flight",
                      instanceName, rows.size(), bytes, inFlight_.limit())};
    }
    held.growTo(bytes);
    return handles_.addListing(std::move(rows), instanceName);
  };
  for (;;) {
    Listing rows;
    if (proc.readCompactListing(&rows)) return take(std::move(rows));
    util::Result<const json::Document*> next = proc.readMessage();
    if (!next.ok()) return util::Error{fmt::format("driver error: {}", next.text())};
    DriverMsg msg;
    util::Status st = DecodeDriverMsg((*next)->root(), &msg);
    if (!st.ok()) return util::Error{fmt::format("driver error: {}", st.text())};
    if (msg.cmd == "range") {
      st = source(proc, msg.offset, msg.length);
      if (!st.ok()) return st.error();
      continue;
    }
    if (msg.cmd.empty()) {
      size_t nameBytes = 0;
      for (const Resource& r : msg.resources) nameBytes += r.name.size();
      rows.reserve(msg.resources.size(), nameBytes);
      for (const Resource& r : msg.resources) rows.add(r.name, r.kind, r.size);
      return take(std::move(rows));
    }
  }
}

util::Result<std::vector<Resource>> Loading::loadRootDriver() {
  std::lock_guard<std::mutex> one(rootLoadMu_);
  return loadRootDriverLocked(false);
}

util::Result<std::vector<Resource>> Loading::loadRootDriverLocked(bool restart) {
  const std::string name(kRootInstance);
  // The root has no document to hold: only its listing counts, once read.
  InFlightBudget::Hold held = inFlight_.start();
  {
    std::unique_lock lock(mu_);
    rootLoadTried_ = true;
  }
  instances_.stopWithBlobPolicy(name, false);
  util::Result<std::shared_ptr<driverProc>> proc = startDriver(name, driverArgs(name), launch_);
  if (!proc.ok()) return proc.error();
  instances_.add(name, *proc);
  util::Result<ListingRef> listing = runLoadingLoop(
      **proc, name,
      [](driverProc& p, int64_t, int64_t) { return p.writeMessage(EncodeRangeResp("")); }, held);
  if (!listing.ok()) {
    instances_.stopIfSame(name, *proc, false);
    return listing.error();
  }
  std::vector<Resource> rows = (*listing)->rows();
  if (!restart) rootHandles_.clear();
  keepRootHandles(&rows);
  std::shared_ptr<const std::vector<Resource>> kept;
  if (!rows.empty()) kept = std::make_shared<const std::vector<Resource>>(rows);
  std::unique_lock lock(mu_);
  rootResources_ = std::move(kept);
  return rows;
}

std::vector<std::string> Loading::driverArgs(std::string_view driverName) const {
  // Without one the root driver lists its working directory, which is the
  // host's: opened on a row or an upload it would serve another folder.
  if (driverName != kRootDriver || rootDirectory_.empty()) return {};
  return {rootDirectory_};
}

void Loading::keepRootHandles(std::vector<Resource>* rows) {
  std::map<std::pair<std::string, std::string>, size_t> seen;
  for (Resource& r : *rows) {
    std::vector<std::string>& had = rootHandles_[{r.name, r.kind}];
    const size_t nth = seen[{r.name, r.kind}]++;
    if (nth == had.size()) {
      had.push_back(r.handle);
      continue;
    }
    r.handle = had[nth];
    // Filed under the instance like its own rows, so that a stop drops it too.
    handles_.add(ChildHandle{r.handle, r.name, r.size, r.kind, std::string(kRootInstance)});
  }
}

void Loading::restartRootIfEnded() {
  auto alive = [this] {
    std::shared_ptr<driverProc> proc;
    {
      std::shared_lock lock(mu_);
      if (!rootLoadTried_) return true;   // the auto-load has not begun; nothing ended
      if (rootRestarting_) return false;  // the former handles are not back yet
      proc = instances_.getLocked(kRootInstance);
    }
    return proc && !proc->stopped() && !proc->ended();
  };
  if (alive()) return;
  std::lock_guard<std::mutex> one(rootLoadMu_);
  if (alive()) return;  // restarted by the task we waited for
  {
    std::unique_lock lock(mu_);
    rootRestarting_ = true;
  }
  const bool loaded = loadRootDriverLocked(true).ok();
  std::unique_lock lock(mu_);
  rootRestarting_ = false;
  // The rows kept from before name handles that no longer resolve.
  if (!loaded) rootResources_ = nullptr;
}

util::Result<std::vector<Resource>> Loading::loadDriverForHandle(std::string_view driverName,
                                                                 const ChildHandle& handle) {
  util::Result<LoadedListing> listing = loadListingForHandle(driverName, handle);
  if (!listing.ok()) return listing.error();
  return listing->rows->rows();
}

util::Result<std::vector<Resource>> Loading::loadDriverForBlob(std::string_view driverName,
                                                               std::string_view blobID) {
  util::Result<LoadedListing> listing = loadListingForBlob(driverName, blobID);
  if (!listing.ok()) return listing.error();
  return listing->rows->rows();
}

struct Loading::SharedLoad {
  std::mutex mu;
  std::condition_variable done;
  std::optional<util::Result<ListingRef>> rows;  // under mu; set once the load is over
};

util::Result<Loading::LoadedListing> Loading::loadShared(
    const std::string& instanceName, const std::function<util::Result<LoadedListing>()>& load) {
  std::shared_ptr<SharedLoad> shared;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(sharedMu_);
    std::shared_ptr<SharedLoad>& slot = underWay_[instanceName];
    first = slot == nullptr;
    if (first) slot = std::make_shared<SharedLoad>();
    shared = slot;
  }
  if (!first) {
    // The load under way opens this node as this one would, and its rows
    // stay valid: a load of its own would stop that instance under its client.
    std::unique_lock<std::mutex> lock(shared->mu);
    shared->done.wait(lock, [&] { return shared->rows.has_value(); });
    if (!shared->rows->ok()) return shared->rows->error();
    // The first load's client holds the room for the listing.
    return LoadedListing{**shared->rows, InFlightBudget::Hold()};
  }
  util::Result<ListingRef> rows = util::Error{"driver error: the load ended without a listing"};
  // However this load ends, the waiting ones are told, and the next load of
  // the name starts afresh.
  OnExit publish([&] {
    {
      std::lock_guard<std::mutex> lock(sharedMu_);
      underWay_.erase(instanceName);
    }
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->rows = std::move(rows);
    shared->done.notify_all();
  });
  util::Result<LoadedListing> out = load();
  rows = out.ok() ? util::Result<ListingRef>(out->rows) : util::Result<ListingRef>(out.error());
  return out;
}

util::Result<Loading::LoadedListing> Loading::loadListingForHandle(std::string_view driverName,
                                                                   const ChildHandle& handle) {
  return loadShared(driverInstanceName(driverName, handle.hid),
                    [&] { return loadHandleListing(driverName, handle); });
}

util::Result<Loading::LoadedListing> Loading::loadListingForBlob(std::string_view driverName,
                                                                 std::string_view blobID) {
  return loadShared(driverInstanceName(driverName, blobID),
                    [&] { return loadBlobListing(driverName, blobID); });
}

util::Result<Loading::LoadedListing> Loading::loadHandleListing(std::string_view driverName,
                                                                const ChildHandle& handle) {
  InFlightBudget::Hold held = admitLoad(handle.size);
  const std::string name = driverInstanceName(driverName, handle.hid);
  // The instance replaced is told to end first, and collected while the new
  // one starts: each takes some milliseconds, and they need not add up.
  std::shared_ptr<driverProc> replaced = instances_.take(name, false);
  if (replaced) replaced->beginStop();
  util::Result<std::shared_ptr<driverProc>> proc =
      startDriver(driverName, driverArgs(driverName), launch_);
  if (replaced) replaced->stop();
  if (!proc.ok()) return proc.error();
  instances_.add(name, *proc);
  util::Result<ListingRef> rows = runLoadingLoop(
      **proc, name,
      [&](driverProc& p, int64_t off, int64_t length) {
        return forwardChildRange(p, handle, off, length);
      },
      held);
  // A child that failed to load has nothing to serve; it must not linger.
  if (!rows.ok()) {
    instances_.stopIfSame(name, *proc, false);
    return rows.error();
  }
  return LoadedListing{std::move(*rows), std::move(held)};
}

util::Result<Loading::LoadedListing> Loading::loadBlobListing(std::string_view driverName,
                                                              std::string_view blobID) {
  Blob blob = uploads_.get(blobID);
  InFlightBudget::Hold held = admitLoad(blob ? static_cast<int64_t>(blob->size()) : 0);
  blob.reset();
  const std::string name = driverInstanceName(driverName, blobID);
  instances_.stopWithBlobPolicy(name, false);
  if (!uploads_.reserve(name, blobID)) {
    return util::Error{fmt::format("uploaded resource id {} is unknown or has expired", blobID)};
  }
  util::Result<std::shared_ptr<driverProc>> proc =
      startDriver(driverName, driverArgs(driverName), launch_);
  if (!proc.ok()) {
    uploads_.releaseReservation(name);
    return proc.error();
  }
  instances_.add(name, *proc);
  // Until the listing is in, any way out stops this instance and drops its
  // reservation; the upload stays. A later load of the same name that has
  // replaced it is left alone.
  OnExit cleanup([&] { instances_.stopIfSame(name, *proc, false); });
  util::Result<ListingRef> rows = runLoadingLoop(
      **proc, name,
      [&](driverProc& p, int64_t off, int64_t length) {
        BlobRange range = uploads_.range(blobID, off, length);
        ReplyWriter reply(p);
        for (size_t i = 0; i < range.bytes.size(); i += kDocumentPiece) {
          util::Status st = reply.add(range.bytes.substr(i, kDocumentPiece));
          if (!st.ok()) return st;
        }
        return reply.finish();
      },
      held);
  if (!rows.ok()) return rows.error();
  cleanup.dismiss();
  return LoadedListing{std::move(*rows), std::move(held)};
}

util::Result<std::unique_ptr<ChildRange>> Loading::openChildRange(const ChildHandle& h, int64_t off,
                                                                  int64_t length) {
  return openChildRange(h, ChildRange::Source{instances_.get(h.driverName), {}}, off, length, {});
}

util::Result<std::unique_ptr<ChildRange>> Loading::openChildRange(const ChildHandle& h,
                                                                  const ChildRange::Source& from,
                                                                  int64_t off, int64_t length,
                                                                  std::stop_token cancel) {
  const std::shared_ptr<driverProc>& proc = from.proc;
  // An instance still loading under the name (a replacement) counts as not
  // running, and so does one that a stop has just taken out.
  if (!proc || !proc->listed() || proc->stopped()) {
    return util::Error{
        fmt::format("cannot serve range for handle {} child {}: driver {} is not running", h.hid,
                    h.childName, h.driverName)};
  }
  RangeReq req;
  req.cmd = "range";
  req.offset = off;
  req.length = length;
  req.child = h.childName;
  req.version = from.version;
  util::Result<std::unique_ptr<driverProc::RangeStream>> stream =
      proc->openRange(req, std::move(cancel));
  std::unique_ptr<ChildRange> range(new ChildRange(instances_, h, proc, nullptr));
  if (!stream.ok()) return range->exchangeError(stream.error());
  range->stream_ = std::move(*stream);
  return range;
}

void ChildRange::abandon() {
  if (!stream_ || stream_->reply().done()) return;
  stream_->abandon();
  stream_.reset();
  instances_.stopIfSame(h_.driverName, proc_, false);
}

util::Error ChildRange::exchangeError(const util::Error& e) {
  // A driver that went silent holds its reply stream in an unknown state:
  // stop it, so that later requests fail at once rather than wait again.
  if (proc_->timedOut()) instances_.stopIfSame(h_.driverName, proc_, false);
  // One that has ended (it was killed, or crashed) serves nothing more: its
  // instance goes with its pipes and rows, and its node opens afresh.
  if (!proc_->timedOut() && hasEnded(*proc_)) {
    instances_.stopIfSame(h_.driverName, proc_, false);
    return util::Error{fmt::format(
        "cannot serve range for handle {} child {}: driver {} has ended, and opening its node "
        "again restarts it: {}",
        h_.hid, h_.childName, h_.driverName, e.text)};
  }
  return util::Error{fmt::format("cannot serve range for handle {} child {} from driver {}: {}",
                                 h_.hid, h_.childName, h_.driverName, e.text)};
}

util::Status ChildRange::read(hugepages::Bytes* out, size_t want) {
  util::Status st = stream_->read(out, want);
  if (!st.ok()) {
    stream_.reset();  // frees the exchange before a stop waits on the child
    return exchangeError(st.error());
  }
  if (!done()) return st;
  const RangeReplyReader& reply = stream_->reply();
  if (!reply.memberError().ok()) return exchangeError(reply.memberError().error());
  if (!reply.driverError().empty()) return util::Error{reply.driverError()};
  if (empty()) return st;
  return reply.decodeError();
}

util::Status Loading::forwardChildRange(driverProc& child, const ChildHandle& h, int64_t off,
                                        int64_t length) {
  ReplyWriter reply(child);
  // A row that shows a value opens as the empty document its driver would
  // serve, whether or not that driver is still there to ask.
  if (!driverForKind(h.kind).expandable && !h.childName.empty()) return reply.finish();
  if (auto why = whyNoBytes(h)) {
    return util::Error{
        fmt::format("cannot serve range for handle {} child {}: {}", h.hid, h.childName, *why)};
  }
  // The parent is read a window at a time, each window an exchange that ends
  // before its bytes are written on: a child that reads slowly, or not at
  // all, holds no other request of its parent. A task reads the next window
  // while the last is written, so that the two pipes are busy at once.
  util::Result<std::unique_ptr<RowDownload>> doc = RowDownload::open(
      [this, &h](const ChildRange::Source* from, int64_t o, int64_t l, std::stop_token cancel) {
        return from ? openChildRange(h, *from, o, l, std::move(cancel)) : openChildRange(h, o, l);
      },
      h, off, length, kDocumentWindows, "load");
  if (!doc.ok()) return doc.error();
  hugepages::Bytes first = (*doc)->takeFirst();
  uint64_t written = first.size();
  util::Status st = writeInPieces(reply, first.view());
  while (st.ok()) {
    util::Result<hugepages::Bytes> piece = (*doc)->next();
    if (!piece.ok()) return piece.error();
    if (piece->empty()) break;
    written += piece->size();
    st = writeInPieces(reply, piece->view());
    (*doc)->recycle(std::move(*piece));
  }
  if (!st.ok()) return st;
  // Windows stop where one comes back short: a document that ends before the
  // length its version was announced with is cut short, not whole.
  if (const std::optional<uint64_t> announced = (*doc)->length();
      announced && written != *announced) {
    return util::Error{fmt::format(
        "cannot serve range for handle {} child {} from driver {}: expected the {} bytes its "
        "version has, got {}",
        h.hid, h.childName, h.driverName, *announced, written)};
  }
  return reply.finish();
}

util::Result<std::string> Loading::serveChildRange(const ChildHandle& h, int64_t off,
                                                   int64_t length) {
  if (auto why = whyNoBytes(h)) return util::Error{*why};
  util::Result<std::unique_ptr<ChildRange>> range = openChildRange(h, off, length);
  if (!range.ok()) return range.error();
  hugepages::Bytes bytes;
  while (!(*range)->done()) {
    util::Status st = (*range)->read(&bytes, size_t{1} << 20);
    if (!st.ok()) return st.error();
  }
  if ((*range)->empty()) return std::string();
  return std::string(bytes.view());
}

}  // namespace host
