/*
 * Opens a row's download and reads the rest of it on a task of its own. open() reads the first
 * window on the caller's thread, and starts the task only when that window is not the whole reply.
 * On the task, RowWindows::rest() calls room(), take() and spare(); the taker calls next() and
 * recycle(). Both sides share the queue, the spares, the queued byte count and the end flags under
 * mu_, and each change is signalled on changed_. The task captures this, so stop() must join it
 * before the members go, and the destructor does so.
 */
#include "host/row_download.h"

#include <exception>
#include <new>
#include <utility>

namespace host {

RowDownload::RowDownload(RowWindows::Open open, const ChildHandle& h, Windows windows,
                         std::string_view reader)
    : windows_(h, std::move(open), windows.first, windows.later, reader),
      readAhead_(windows.readAhead) {}

util::Result<std::unique_ptr<RowDownload>> RowDownload::open(Store& store, const ChildHandle& h,
                                                             int64_t off, int64_t length) {
  // Binds the store into an Open: a null source asks the handle's current instance for the first
  // window, and any other source asks that window's instance and version, with the task's cancel
  // token.
  return open(
      [&store, h](const ChildRange::Source* from, int64_t o, int64_t l, std::stop_token cancel) {
        return from ? store.openChildRange(h, *from, o, l, std::move(cancel))
                    : store.openChildRange(h, o, l);
      },
      h, off, length, kDownload, "download");
}

util::Result<std::unique_ptr<RowDownload>> RowDownload::open(RowWindows::Open open,
                                                             const ChildHandle& h, int64_t off,
                                                             int64_t length, Windows windows,
                                                             std::string_view reader) {
  // Built with new because the constructor is private.
  std::unique_ptr<RowDownload> d(new RowDownload(std::move(open), h, windows, reader));
  // A failure here returns before any task exists, so nothing needs stopping.
  util::Status st = d->windows_.begin(off, length, &d->first_);
  if (!st.ok()) return st.error();
  // A complete download never gets a joinable task_, and next() relies on that.
  if (!d->complete()) d->start();
  return d;
}

RowDownload::~RowDownload() { stop(); }

void RowDownload::start() {
  task_ = std::jthread([this](const std::stop_token& cancel) { run(cancel); });
}

void RowDownload::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that a wait in room() or take() sees it once woken.
    stopping_ = true;
  }
  changed_.notify_all();
  task_.request_stop();  // ends a wait for the instance's exchange
  // Joinable is false when the task never started or was already joined, so a stop() followed by
  // the destructor joins only once.
  if (task_.joinable()) task_.join();
}

void RowDownload::run(const std::stop_token& cancel) {
  // Nothing thrown here may reach the thread's edge, where it would end the
  // host: it ends this download, cut short.
  util::Status st;
  try {
    st = windows_.rest(*this, cancel);
  } catch (const std::bad_alloc&) {
    st = windows_.failure("out of memory");
  } catch (const std::exception& e) {
    st = windows_.failure(e.what());
  } catch (...) {
    st = windows_.failure("an unknown failure");
  }
  // A client that left mid-reply, or a throw mid-reply: the rest of a reply
  // that ignores the windows is not read, and its instance, out of step, is
  // stopped.
  try {
    // Does nothing for a windowed reply; only a single reply read on as one exchange is abandoned.
    windows_.abandon();
  } catch (...) {
    // The instance was told to end before anything here could throw.
  }
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = std::move(st);
  // Only ended_ lets a waiting next() report the end; failure_ stays ok when rest() ended well or
  // a sink stopped it.
  ended_ = true;
  changed_.notify_all();
}

bool RowDownload::room(int64_t bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  // The window's bytes are reserved before it is asked for: with a read-ahead of 4 MiB, 3 MiB
  // queued and a 2 MiB window, the task waits until the taker brings the queue down to 2 MiB.
  changed_.wait(lock, [&] { return stopping_ || queued_ + bytes <= readAhead_; });
  return !stopping_;
}

bool RowDownload::take(hugepages::Bytes piece, bool wait) {
  std::unique_lock<std::mutex> lock(mu_);
  // Used for a single reply's pieces, so the queue may pass the read-ahead by up to one piece; a
  // window's pieces come with wait false because room() already made space for them.
  if (wait) changed_.wait(lock, [&] { return stopping_ || queued_ < readAhead_; });
  if (stopping_) return false;
  // Not queued, because next() would hand an empty piece to the taker as the end.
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
  // Emptied before it is kept, so a spare always starts with no bytes.
  piece.resize(0);
  std::lock_guard<std::mutex> lock(mu_);
  spares_.push_back(std::move(piece));
}

util::Result<hugepages::Bytes> RowDownload::next() {
  if (!task_.joinable()) return hugepages::Bytes();  // complete, or stopped
  std::unique_lock<std::mutex> lock(mu_);
  // Queued pieces come out before the end is seen, so bytes read before a failure still reach the
  // taker, ahead of the error.
  changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
  if (!queue_.empty()) {
    hugepages::Bytes piece = std::move(queue_.front());
    queue_.pop_front();
    queued_ -= static_cast<int64_t>(piece.size());
    // Wakes the task if it waits in room() or take() for the space just freed.
    changed_.notify_all();
    return piece;
  }
  if (!failure_.ok()) return failure_.error();
  return hugepages::Bytes();
}

}  // namespace host
