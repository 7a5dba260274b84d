// A row's bytes on their way to whatever takes them: an HTTP client, or a child
// driver's document. The instance that listed the row is read at its own pace
// and its exchange is never held while the taker reads: the row is read a
// window at a time (RowWindows), each window an exchange of its own that ends
// before the next is asked for, by a task that reads ahead of the taker. One
// reading is one version of the row or ends incomplete. Memory stays bounded
// by the read-ahead.
#ifndef QUORVANE_HOST_ROW_DOWNLOAD_H_
#define QUORVANE_HOST_ROW_DOWNLOAD_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "host/listing.h"
#include "host/loading.h"
#include "host/row_windows.h"
#include "host/store.h"
#include "util/hugepages.h"
#include "util/result.h"

namespace host {

class RowDownload : private RowWindows::Sink {
 public:
  struct Windows {
    int64_t first;      // the first window
    int64_t later;      // each window after it
    int64_t readAhead;  // what the task may hold that the taker has not taken
  };
  // A download's: the first window small, so that the first bytes leave at
  // once; later ones larger, to take few exchanges. The read-ahead is bounded
  // per download, so by the connection cap for all of them.
  static constexpr Windows kDownload{int64_t{1} << 16, int64_t{2} << 20, int64_t{4} << 20};

  // Reads the first bytes of a download: an error here is the Store's, before
  // any byte went out. When complete() they are the whole reply.
  static util::Result<std::unique_ptr<RowDownload>> open(Store& store, const ChildHandle& h,
                                                         int64_t off, int64_t length);
  // The same with the windows given, each opened by `open`; `reader` names what
  // takes the bytes in errors ("download", "load").
  static util::Result<std::unique_ptr<RowDownload>> open(RowWindows::Open open,
                                                         const ChildHandle& h, int64_t off,
                                                         int64_t length, Windows windows,
                                                         std::string_view reader);
  ~RowDownload() override;  // stop()
  RowDownload(const RowDownload&) = delete;
  RowDownload& operator=(const RowDownload&) = delete;

  bool complete() const { return windows_.complete(); }
  hugepages::Bytes takeFirst() { return std::move(first_); }
  // The number of bytes the reply must carry, when the driver told the row's
  // whole length with the first window; a reply that turns out longer or
  // shorter is cut short for the client. Without it the reply ends where a
  // window comes back short.
  std::optional<uint64_t> length() const { return windows_.length(); }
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
  RowDownload(RowWindows::Open open, const ChildHandle& h, Windows windows,
              std::string_view reader);
  void start();
  void run(const std::stop_token& cancel);
  // Waits for room in the read-ahead; false once stopped.
  bool room(int64_t bytes) override;
  // False once stopped.
  bool take(hugepages::Bytes piece, bool wait) override;
  hugepages::Bytes spare() override;

  RowWindows windows_;
  const int64_t readAhead_;
  hugepages::Bytes first_;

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
