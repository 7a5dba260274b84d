#include "host/row_windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "util/byte_range.h"
#include "util/saturating.h"

namespace host {

RowWindows::RowWindows(ChildHandle h, Open open, int64_t firstWindow, int64_t window,
                       std::string_view reader)
    : h_(std::move(h)),
      open_(std::move(open)),
      firstWindow_(firstWindow),
      window_(window),
      reader_(reader) {}

util::Error RowWindows::failure(std::string_view what) const {
  return util::Error{fmt::format("cannot serve range for handle {} child {} from driver {}: {}",
                                 h_.hid, h_.childName, h_.driverName, what)};
}

util::Status RowWindows::begin(int64_t off, int64_t length, hugepages::Bytes* first) {
  // Only a range that selects bytes can be asked for in windows; what any
  // other selects is the driver's to say, in one reply.
  const bool ranged = off >= 0 && length != 0;
  if (length > 0) limit_ = length;
  const int64_t ask = ranged ? std::min(firstWindow_, limit_) : length;
  auto range = open_(nullptr, off, ask, {});
  if (!range.ok()) return range.error();
  // One byte past the window tells a row that does not serve by range.
  const auto most = static_cast<size_t>(ranged ? ask + 1 : firstWindow_);
  while (!(*range)->done() && first->size() < most) {
    util::Status st = (*range)->read(first, most - first->size());
    if (!st.ok()) return st;
  }
  taken_ = static_cast<int64_t>(first->size());
  if (!(*range)->done()) {
    // It sends more than asked: its one reply is read on as it is.
    single_ = std::move(*range);
    return util::Status();
  }
  if ((*range)->empty()) first->resize(0);
  const auto got = static_cast<int64_t>(first->size());
  // The length of the version served, as its driver found it when it read the
  // first window; never the listing's, which may be a link's own size or
  // older than the row. Unknown, the row goes on until a window comes back
  // short.
  const int64_t total = (*range)->total();
  std::optional<uint64_t> announced;
  if (ranged && total >= 0) announced = static_cast<uint64_t>(util::RangeCount(total, off, length));
  // A reply read whole with the first window is the whole reply.
  if (!ranged || got != ask || got == limit_ ||
      (announced && static_cast<uint64_t>(got) >= *announced)) {
    complete_ = true;
    return util::Status();
  }
  source_ = (*range)->source();
  range->reset();  // the exchange ends here
  // Held at the end: a row that ignores the offset may serve bytes at any.
  next_ = util::SaturatingAdd(off, got);
  taken_ = got;
  announced_ = announced;
  return util::Status();
}

util::Status RowWindows::rest(Sink& sink, const std::stop_token& cancel) {
  if (single_) {
    int64_t got = taken_;
    return pump(*single_, sink, &got, false, INT64_MAX);
  }
  for (;;) {
    // Never past the length announced: those bytes would not be of the
    // version the reader was told of.
    const int64_t end = announced_ ? static_cast<int64_t>(*announced_) : limit_;
    const int64_t want = std::min(window_, end - taken_);
    if (want <= 0) return util::Status();
    if (!sink.room(want)) return util::Status();
    auto range = open_(&source_, next_, want, cancel);
    if (cancel.stop_requested()) return util::Status();
    if (!range.ok()) return range.error();
    int64_t got = 0;
    util::Status st = pump(**range, sink, &got, true, want);
    if (!st.ok()) return st;
    next_ = util::SaturatingAdd(next_, got);
    taken_ += got;
    if (got < want) return util::Status();
  }
}

void RowWindows::abandon() {
  if (!single_) return;
  single_->abandon();
  single_.reset();
}

util::Status RowWindows::pump(ChildRange& range, Sink& sink, int64_t* got, bool window,
                              int64_t most) {
  // A window's bytes go on only once its reply has ended well: none of a
  // window that fails (the row changed while it was read, or is of another
  // version) goes on. Any other reply hands each piece on once the next has
  // been read or the reply has ended: a reply read whole in one piece keeps
  // every rule of a reply read whole (its "size" of 0 counts as no bytes).
  std::vector<hugepages::Bytes> held;
  hugepages::Bytes piece = sink.spare();
  util::Status st = range.read(&piece, kPiece);
  while (st.ok() && !range.done()) {
    *got += static_cast<int64_t>(piece.size());
    if (*got > most) break;
    if (window) {
      held.push_back(std::move(piece));
    } else if (!sink.take(std::move(piece), true)) {
      return util::Status();
    }
    piece = sink.spare();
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
    return failure(fmt::format("expected the version {} the {} began with, got {}", source_.version,
                               reader_, range.source().version));
  }
  held.push_back(std::move(piece));
  for (hugepages::Bytes& p : held) {
    if (!sink.take(std::move(p), !window)) break;
  }
  return util::Status();
}

}  // namespace host
