#include "host/row_download.h"

#include <fmt/format.h>

#include <algorithm>

namespace host {
namespace {

// The pieces read off a reply and handed to the client.
constexpr size_t kPiece = size_t{1} << 18;

}  // namespace

util::Result<std::unique_ptr<RowDownload>> RowDownload::open(Store& store, const ChildHandle& h,
                                                             int64_t off, int64_t length) {
  std::unique_ptr<RowDownload> d(new RowDownload(store, h));
  // Windows give the bytes one exchange would only where the listing says how
  // many there are: rows without a size (directories, mount states, objects
  // fetched when asked for) may serve the same bytes whatever the range.
  const bool windowed = h.size > 0 && off >= 0 && off < h.size && length != 0;
  if (!windowed) {
    auto range = store.openChildRange(h, off, length);
    if (!range.ok()) return range.error();
    util::Status st = (*range)->read(&d->first_, kFirstWindow);
    if (!st.ok()) return st.error();
    if ((*range)->done()) {
      if ((*range)->empty()) d->first_.resize(0);
      d->complete_ = true;
      return d;
    }
    d->single_ = std::move(*range);
    d->start();
    return d;
  }

  if (length > 0) d->limit_ = length;
  const int64_t ask = std::min(kFirstWindow, d->limit_);
  auto range = store.openChildRange(h, off, ask);
  if (!range.ok()) return range.error();
  // One byte past the window tells a row that does not serve by range.
  while (!(*range)->done() && static_cast<int64_t>(d->first_.size()) <= ask) {
    util::Status st = (*range)->read(&d->first_, static_cast<size_t>(ask) + 1 - d->first_.size());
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
  // A reply read whole before anything went out is sent with its own length.
  if (got != ask || got == d->limit_) {
    d->complete_ = true;
    return d;
  }
  range->reset();  // the exchange ends here
  d->next_ = off + got;
  d->taken_ = got;
  d->announced_ = static_cast<uint64_t>(std::min(d->limit_, h.size - off));
  d->start();
  return d;
}

RowDownload::~RowDownload() { stop(); }

void RowDownload::start() {
  // Counted here: the client may take the first bytes while the task runs.
  if (single_) taken_ = static_cast<int64_t>(first_.size());
  held_ = store_.inFlight().hold(kReadAhead + static_cast<int64_t>(kPiece));
  task_ = std::thread([this] { run(); });
}

void RowDownload::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (task_.joinable()) task_.join();
  held_ = InFlightBudget::Hold();
}

void RowDownload::run() {
  util::Status st;
  if (single_) {
    int64_t got = taken_;
    st = pump(*single_, &got, true, INT64_MAX);
    single_.reset();  // reads what is left of a reply cut short, so that the driver stays in step
  } else {
    st = windows();
  }
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = st;
  ended_ = true;
  changed_.notify_all();
}

util::Status RowDownload::windows() {
  for (;;) {
    const int64_t want = std::min(kWindow, limit_ - taken_);
    if (want <= 0) return util::Status();
    if (taken_ > static_cast<int64_t>(*announced_)) {
      return util::Error{
          fmt::format("cannot serve range for handle {} child {} from driver {}: the row has "
                      "grown past the {} bytes listed",
                      h_.hid, h_.childName, h_.driverName, h_.size)};
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || queued_ + want <= kReadAhead; });
      if (stopping_) return util::Status();
    }
    auto range = store_.openChildRange(h_, next_, want);
    if (!range.ok()) return range.error();
    int64_t got = 0;
    util::Status st = pump(**range, &got, false, want);
    if (!st.ok()) return st;
    next_ += got;
    taken_ += got;
    if (got < want) return util::Status();
  }
}

util::Status RowDownload::pump(ChildRange& range, int64_t* got, bool wait, int64_t most) {
  // Each piece is handed on only once the next has been read or the reply has
  // ended: a reply read whole in one piece keeps every rule of a reply read
  // whole (its "size" of 0 counts as no bytes).
  hugepages::Bytes piece = spare();
  util::Status st = range.read(&piece, kPiece);
  while (st.ok() && !range.done()) {
    *got += static_cast<int64_t>(piece.size());
    if (*got > most) break;
    if (!push(std::move(piece), wait)) return util::Status();
    piece = spare();
    st = range.read(&piece, kPiece);
  }
  if (!st.ok()) return st;
  if (range.done()) *got += static_cast<int64_t>(piece.size());
  if (*got > most) {
    return util::Error{
        fmt::format("cannot serve range for handle {} child {} from driver {}: a reply of more "
                    "than the {} bytes asked for",
                    h_.hid, h_.childName, h_.driverName, most)};
  }
  if (range.empty()) {
    if (*got == static_cast<int64_t>(piece.size())) {  // nothing went before
      *got = 0;
      return util::Status();
    }
    return util::Error{
        fmt::format("cannot serve range for handle {} child {} from driver {}: a reply of "
                    "\"size\" 0 carried bytes",
                    h_.hid, h_.childName, h_.driverName)};
  }
  push(std::move(piece), wait);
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
