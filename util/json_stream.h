// Consecutive JSON values from a file descriptor, through one buffer that grows
// for a large value and is given back once that value is done with, and compact
// values written one per line.
#ifndef QUORVANE_UTIL_JSON_STREAM_H_
#define QUORVANE_UTIL_JSON_STREAM_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/hugepages.h"
#include "util/json.h"
#include "util/result.h"

namespace json {

// The first value of `text` as StreamReader::Next reads it from a stream that
// holds only `text`, with the same error texts ("EOF" for a text of only white
// space); whatever follows that value is not looked at. The document points into
// `text`, which must outlive it.
util::Result<Document> ParseFirst(std::string_view text);

class StreamReader {
 public:
  explicit StreamReader(int fd);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // The next value, parsed. JSON white space between values is skipped; newlines
  // mean nothing. The document stays valid until the next call.
  //   "EOF"             the stream ended before a value began
  //   "unexpected EOF"  it ended inside a value (sticky)
  //   a syntax error    not well-formed JSON (sticky: every later call fails too)
  //   a read error      the system call's text (sticky)
  util::Result<const Document*> Next();

  // Ends the life of the last value before the next call, giving back a buffer
  // grown large for it; Next does the same on its own.
  void Release();

  // For a descriptor set non-blocking: a read that waits longer than `limit`
  // for any byte fails (sticky) and TimedOut() turns true. Negative: no limit.
  void SetIdleLimit(std::chrono::milliseconds limit) { idle_limit_ = limit; }
  bool TimedOut() const { return timed_out_; }
  // Asked each time the limit passes without a byte: while it says the writer
  // is still at work, the read waits another limit's length.
  void SetStillWorking(std::function<bool()> working) { still_working_ = std::move(working); }

  // Raw access for a reader that takes a large value in pieces rather than
  // whole (the caller does its own scanning). Buffered gives the unread bytes;
  // ReadMore appends what the stream has next to them (false at its end);
  // Consume drops the first n unread bytes. A failure is sticky like Next's.
  std::string_view Buffered() const { return Text(start_, end_); }
  util::Result<bool> ReadMore();
  void Consume(size_t n) { start_ += n; }
  // Puts `bytes` back in front of the unread bytes: for a caller that consumed
  // the start of a value and must leave the whole of it to Next after all.
  void Unread(std::string_view bytes);
  // Marks the stream failed with `e`, for a caller whose scanning found a fault.
  util::Error Poison(util::Error e) { return Fail(std::move(e)); }

 private:
  friend util::Result<Document> ParseFirst(std::string_view text);
  // Reads `text` in place as the whole stream: nothing to fill, free or move.
  explicit StreamReader(std::string_view text);
  // Reads more input after buf_[end_], first moving the unread bytes from
  // start_ to the front (`*pos` moves with them). Bytes read, 0 at the end.
  util::Result<size_t> Fill(size_t* pos);
  util::Error Fail(util::Error e);
  std::string_view Text(size_t from, size_t to) const { return {buf_ + from, to - from}; }

  int fd_;               // -1 over a text in memory
  char* buf_ = nullptr;  // owned_'s bytes, never zero-filled, or the text
  size_t cap_ = 0;
  // A long message is read whole into one buffer: huge pages spare it a page
  // fault per 4 KiB, and growing it remaps rather than copies.
  hugepages::Buffer owned_;
  size_t start_ = 0;  // first unread byte in buf_
  size_t end_ = 0;    // end of the bytes read into buf_
  util::Error sticky_;
  bool failed_ = false;
  bool timed_out_ = false;
  std::chrono::milliseconds idle_limit_{-1};
  std::function<bool()> still_working_;
  std::optional<Document> doc_;
};

// Writes each message as given plus one "\n", completely, in one call where it can.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // For a descriptor set non-blocking: a write that cannot go on for longer
  // than `limit` fails with a text naming the wait. Negative: no limit.
  void SetIdleLimit(std::chrono::milliseconds limit) { idle_limit_ = limit; }
  util::Status Write(std::string_view compact_json);
  // Writes the front of a message without its "\n": a long message can go out
  // while its rest is made. Write of its last part ends it.
  util::Status WritePart(std::string_view part);

 private:
  int fd_;
  std::chrono::milliseconds idle_limit_{-1};
};

}  // namespace json

#endif  // QUORVANE_UTIL_JSON_STREAM_H_
