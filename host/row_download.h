// A row's bytes on their way to an HTTP client. The instance that listed the
// row is read at its own pace and its exchange is never held while the client
// reads: the row is asked for a window at a time, each window an exchange of
// its own that ends before the next is asked for, while a task sends what has
// been read. Every window goes to the instance that served the first and names
// the version of the row that the first came from, so that one download is one
// version of the row or ends incomplete. Memory stays bounded by the read-ahead.
#ifndef QUORVANE_HOST_ROW_DOWNLOAD_H_
#define QUORVANE_HOST_ROW_DOWNLOAD_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "host/listing.h"
#include "host/loading.h"
#include "host/store.h"
#include "util/hugepages.h"
#include "util/result.h"

namespace host {

class RowDownload {
 public:
  // The first window, so that the first bytes leave at once; later windows are
  // larger, to take few exchanges.
  static constexpr int64_t kFirstWindow = int64_t{1} << 16;
  static constexpr int64_t kWindow = int64_t{2} << 20;
  // What the reading task may hold for a client that has not taken it yet.
  // Bounded per download, so by the connection cap for all of them.
  static constexpr int64_t kReadAhead = 2 * kWindow;

  // Reads the first bytes: an error here is the Store's, before any byte went
  // out. When complete() they are the whole reply.
  static util::Result<std::unique_ptr<RowDownload>> open(Store& store, const ChildHandle& h,
                                                         int64_t off, int64_t length);
  ~RowDownload();  // stop()
  RowDownload(const RowDownload&) = delete;
  RowDownload& operator=(const RowDownload&) = delete;

  bool complete() const { return complete_; }
  hugepages::Bytes takeFirst() { return std::move(first_); }
  // The number of bytes the reply must carry, when the driver told the row's
  // whole length with the first window; a reply that turns out longer or
  // shorter is cut short for the client. Without it the reply ends where a
  // window comes back short.
  std::optional<uint64_t> length() const { return announced_; }
  // After the first bytes: the next piece, once read; empty at the end. An
  // error means the bytes were cut short.
  util::Result<hugepages::Bytes> next();
  // Gives back a piece's buffer once sent: the next pieces are read into it
  // rather than into memory touched fresh.
  void recycle(hugepages::Bytes piece);
  // Stops reading and waits for the task: a window under way is read to its
  // end (the instance stays in step), a reply that ignores the windows is left
  // unread and its instance stopped.
  void stop();

 private:
  RowDownload(Store& store, ChildHandle h) : store_(store), h_(std::move(h)) {}
  void start();
  void run(const std::stop_token& cancel);
  util::Status runOrFail(const std::stop_token& cancel);
  // Reads one exchange to its end, handing its bytes on; `got` counts the
  // bytes handed, starting from those that went before. A reply of "size" 0
  // is no bytes, and a failure once bytes have gone; so is a reply of more
  // than `most` bytes. A `window` (the caller waited for room) is handed on
  // whole once it has ended well, of the first window's version; any other
  // reply waits for room before each piece (its exchange is then held while
  // the client reads).
  util::Status pump(ChildRange& range, int64_t* got, bool window, int64_t most);
  // False once stopped.
  bool push(hugepages::Bytes piece, bool wait);
  hugepages::Bytes spare();
  util::Status windows(const std::stop_token& cancel);
  util::Error failure(std::string_view what) const;

  Store& store_;
  const ChildHandle h_;
  ChildRange::Source source_;  // the instance and version of the first window
  int64_t next_ = 0;           // where the next window begins
  int64_t limit_ = INT64_MAX;  // bytes asked for at most
  int64_t taken_ = 0;          // bytes read so far
  std::optional<uint64_t> announced_;
  std::unique_ptr<ChildRange> single_;  // a reply read on as one exchange
  hugepages::Bytes first_;
  bool complete_ = false;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<hugepages::Bytes> queue_;  // under mu_, and the four below
  std::vector<hugepages::Bytes> spares_;
  int64_t queued_ = 0;
  bool ended_ = false;
  bool stopping_ = false;
  util::Status failure_;  // written by the task before it ends
  std::jthread task_;
};

}  // namespace host

#endif  // QUORVANE_HOST_ROW_DOWNLOAD_H_
