// A row's bytes asked of the instance that listed it a window at a time, each
// window an exchange of its own that has ended before its bytes go on: what
// takes them (an HTTP client, a child driver's document) may be slow without
// holding that instance. Every window goes to the instance that served the
// first and names the version of the row that the first came from, so that the
// bytes are of one version or end in an error. Downloads and loads read rows so.
#ifndef QUORVANE_HOST_ROW_WINDOWS_H_
#define QUORVANE_HOST_ROW_WINDOWS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "host/listing.h"
#include "host/loading.h"
#include "util/hugepages.h"
#include "util/result.h"

namespace host {

class RowWindows {
 public:
  // The pieces read off a reply and handed on.
  static constexpr size_t kPiece = size_t{1} << 18;

  // Opens one exchange for the row's bytes: with `from` null the first, from
  // the instance its handle names now; else a later window, from `from`'s
  // instance and version. `cancel` ends a wait for the exchange.
  using Open = std::function<util::Result<std::unique_ptr<ChildRange>>(
      const ChildRange::Source* from, int64_t off, int64_t length, std::stop_token cancel)>;

  // What takes the bytes after the first.
  class Sink {
   public:
    virtual ~Sink() = default;
    // Before a window of at most `bytes` is asked for: false stops the reading.
    virtual bool room(int64_t bytes) = 0;
    // The next bytes. A window's come once it has ended well, within the room
    // asked for (`wait` false); a reply read on as one exchange hands each
    // piece as it is read (`wait` true: its exchange is held meanwhile).
    // False stops the reading.
    virtual bool take(hugepages::Bytes piece, bool wait) = 0;
    // A buffer to read the next piece into.
    virtual hugepages::Bytes spare() { return hugepages::Bytes(); }
  };

  // `reader` names what reads the row in errors ("download", "load").
  RowWindows(ChildHandle h, Open open, int64_t firstWindow, int64_t window,
             std::string_view reader);
  RowWindows(const RowWindows&) = delete;
  RowWindows& operator=(const RowWindows&) = delete;
  // A reply read on as one exchange and not to its end is read to its end here
  // (the instance stays in step), unless abandoned.
  ~RowWindows() = default;

  // Reads the first bytes of the `length` bytes at `off` into *first: the first
  // window, and one byte past it, which tells a row that does not serve by
  // range; such a row's one reply is read on as it is. An error here comes
  // before any byte.
  util::Status begin(int64_t off, int64_t length, hugepages::Bytes* first);
  // After begin: the first bytes are the whole reply.
  bool complete() const { return complete_; }
  // The number of bytes the reply must carry, when the driver told the row's
  // whole length with the first window; without it the reply ends where a
  // window comes back short.
  std::optional<uint64_t> length() const { return announced_; }
  // After begin, when not complete: reads the rest into `sink`. An error means
  // the bytes were cut short; a sink that stops the reading is no error.
  util::Status rest(Sink& sink, const std::stop_token& cancel);
  // Ends a reply read on as one exchange without reading its rest: the
  // instance, out of step, is stopped. Nothing else is left to end.
  void abandon();

  util::Error failure(std::string_view what) const;

 private:
  // Reads one exchange to its end, handing its bytes on; `got` counts the
  // bytes handed, starting from those that went before. A reply of "size" 0
  // is no bytes, and a failure once bytes have gone; so is a reply of more
  // than `most` bytes. A `window` is handed on whole once it has ended well,
  // of the first window's version.
  util::Status pump(ChildRange& range, Sink& sink, int64_t* got, bool window, int64_t most);

  const ChildHandle h_;
  const Open open_;
  const int64_t firstWindow_;
  const int64_t window_;
  const std::string reader_;
  ChildRange::Source source_;  // the instance and version of the first window
  int64_t next_ = 0;           // where the next window begins
  int64_t limit_ = INT64_MAX;  // bytes asked for at most
  int64_t taken_ = 0;          // bytes read so far
  std::optional<uint64_t> announced_;
  std::unique_ptr<ChildRange> single_;  // a reply read on as one exchange
  bool complete_ = false;
};

}  // namespace host

#endif  // QUORVANE_HOST_ROW_WINDOWS_H_
