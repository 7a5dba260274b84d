#include "host/row_download.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <new>

#include "util/byte_range.h"
#include "util/saturating.h"

namespace host {
namespace {

// The pieces read off a reply and handed to the client.
constexpr size_t kPiece = size_t{1} << 18;

}  // namespace

util::Result<std::unique_ptr<RowDownload>> RowDownload::open(Store& store, const ChildHandle& h,
                                                             int64_t off, int64_t length) {
  std::unique_ptr<RowDownload> d(new RowDownload(store, h));
  // Only a range that selects bytes can be asked for in windows; what any
  // other selects is the driver's to say, in one reply.
  const bool ranged = off >= 0 && length != 0;
  if (length > 0) d->limit_ = length;
  const int64_t ask = ranged ? std::min(kFirstWindow, d->limit_) : length;
  auto range = store.openChildRange(h, off, ask);
  if (!range.ok()) return range.error();
  // One byte past the window tells a row that does not serve by range.
  const auto most = static_cast<size_t>(ranged ? ask + 1 : kFirstWindow);
  while (!(*range)->done() && d->first_.size() < most) {
    util::Status st = (*range)->read(&d->first_, most - d->first_.size());
    if (!st.ok()) return st.error();
  }
  if (!(*range)->done()) {
    // It sends more than asked: its one reply is read on as it is.
    d->single_ = std::move(*range);
    d->start();
    return d;
  }
  if ((*range)->empty()) d->first_.resize(0);
  const auto got = static_cast<int64_t>(d->first_.size());
  // The length of the version served, as its driver found it when it read the
  // first window; never the listing's, which may be a link's own size or
  // older than the row. Unknown, the row goes out until a window comes back
  // short.
  const int64_t total = (*range)->total();
  std::optional<uint64_t> announced;
  if (ranged && total >= 0) announced = static_cast<uint64_t>(util::RangeCount(total, off, length));
  // A reply read whole before anything went out is sent with its own length.
  if (!ranged || got != ask || got == d->limit_ ||
      (announced && static_cast<uint64_t>(got) >= *announced)) {
    d->complete_ = true;
    return d;
  }
  d->source_ = (*range)->source();
  range->reset();  // the exchange ends here
  // Held at the end: a row that ignores the offset may serve bytes at any.
  d->next_ = util::SaturatingAdd(off, got);
  d->taken_ = got;
  d->announced_ = announced;
  d->start();
  return d;
}

RowDownload::~RowDownload() { stop(); }

void RowDownload::start() {
  // Counted here: the client may take the first bytes while the task runs.
  if (single_) taken_ = static_cast<int64_t>(first_.size());
  task_ = std::jthread([this](const std::stop_token& cancel) { run(cancel); });
}

void RowDownload::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  task_.request_stop();  // ends a wait for the instance's exchange
  if (task_.joinable()) task_.join();
}

util::Error RowDownload::failure(std::string_view what) const {
  return util::Error{fmt::format("cannot serve range for handle {} child {} from driver {}: {}",
                                 h_.hid, h_.childName, h_.driverName, what)};
}

void RowDownload::run(const std::stop_token& cancel) {
  // Nothing thrown here may reach the thread's edge, where it would end the
  // host: it ends this download, cut short.
  util::Status st;
  try {
    st = runOrFail(cancel);
  } catch (const std::bad_alloc&) {
    st = failure("out of memory");
  } catch (const std::exception& e) {
    st = failure(e.what());
  } catch (...) {
    st = failure("an unknown failure");
  }
  if (single_) {
    try {
      single_->abandon();  // after a throw: mid-reply, out of step
    } catch (...) {
      // The instance was told to end before anything here could throw.
    }
    single_.reset();
  }
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = std::move(st);
  ended_ = true;
  changed_.notify_all();
}

util::Status RowDownload::runOrFail(const std::stop_token& cancel) {
  if (!single_) return windows(cancel);
  int64_t got = taken_;
  util::Status st = pump(*single_, &got, false, INT64_MAX);
  // A client that left mid-reply: the rest is not read, and the instance,
  // out of step, is stopped.
  single_->abandon();
  single_.reset();
  return st;
}

util::Status RowDownload::windows(const std::stop_token& cancel) {
  for (;;) {
    // Never past the length announced: those bytes would not be of the
    // version the client was told of.
    const int64_t end = announced_ ? static_cast<int64_t>(*announced_) : limit_;
    const int64_t want = std::min(kWindow, end - taken_);
    if (want <= 0) return util::Status();
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || queued_ + want <= kReadAhead; });
      if (stopping_) return util::Status();
    }
    auto range = store_.openChildRange(h_, source_, next_, want, cancel);
    if (cancel.stop_requested()) return util::Status();
    if (!range.ok()) return range.error();
    int64_t got = 0;
    util::Status st = pump(**range, &got, true, want);
    if (!st.ok()) return st;
    next_ = util::SaturatingAdd(next_, got);
    taken_ += got;
    if (got < want) return util::Status();
  }
}

util::Status RowDownload::pump(ChildRange& range, int64_t* got, bool window, int64_t most) {
  // A window's bytes go on only once its reply has ended well: none of a
  // window that fails (the row changed while it was read, or is of another
  // version) reaches the client. Any other reply hands each piece on once the
  // next has been read or the reply has ended: a reply read whole in one piece
  // keeps every rule of a reply read whole (its "size" of 0 counts as no bytes).
  std::vector<hugepages::Bytes> held;
  hugepages::Bytes piece = spare();
  util::Status st = range.read(&piece, kPiece);
  while (st.ok() && !range.done()) {
    *got += static_cast<int64_t>(piece.size());
    if (*got > most) break;
    if (window) {
      held.push_back(std::move(piece));
    } else if (!push(std::move(piece), true)) {
      return util::Status();
    }
    piece = spare();
    st = range.read(&piece, kPiece);
  }
  if (!st.ok()) return st;
  if (range.done()) *got += static_cast<int64_t>(piece.size());
  if (*got > most) {
    return failure(fmt::format("a reply of more than the {} bytes asked for", most));
  }
  if (range.empty()) {
    if (*got == static_cast<int64_t>(piece.size())) {  // nothing went before
      *got = 0;
      return util::Status();
    }
    return failure("a reply of \"size\" 0 carried bytes");
  }
  // A driver that does not check the version it is asked for must still not
  // splice another one in.
  if (window && range.source().version != source_.version) {
    return failure(fmt::format("expected the version {} the download began with, got {}",
                               source_.version, range.source().version));
  }
  held.push_back(std::move(piece));
  for (hugepages::Bytes& p : held) {
    if (!push(std::move(p), !window)) break;
  }
  return util::Status();
}

bool RowDownload::push(hugepages::Bytes piece, bool wait) {
  std::unique_lock<std::mutex> lock(mu_);
  if (wait) changed_.wait(lock, [&] { return stopping_ || queued_ < kReadAhead; });
  if (stopping_) return false;
  if (piece.empty()) return true;
  queued_ += static_cast<int64_t>(piece.size());
  queue_.push_back(std::move(piece));
  changed_.notify_all();
  return true;
}

hugepages::Bytes RowDownload::spare() {
  std::lock_guard<std::mutex> lock(mu_);
  if (spares_.empty()) return hugepages::Bytes();
  hugepages::Bytes piece = std::move(spares_.back());
  spares_.pop_back();
  return piece;
}

void RowDownload::recycle(hugepages::Bytes piece) {
  piece.resize(0);
  std::lock_guard<std::mutex> lock(mu_);
  spares_.push_back(std::move(piece));
}

util::Result<hugepages::Bytes> RowDownload::next() {
  if (!task_.joinable()) return hugepages::Bytes();  // complete, or stopped
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
  if (!queue_.empty()) {
    hugepages::Bytes piece = std::move(queue_.front());
    queue_.pop_front();
    queued_ -= static_cast<int64_t>(piece.size());
    changed_.notify_all();
    return piece;
  }
  if (!failure_.ok()) return failure_.error();
  return hugepages::Bytes();
}

}  // namespace host
