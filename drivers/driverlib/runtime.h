// The driver side of the host–driver exchange: fetch the document, send the
// listing, serve the bytes of rows until standard input ends.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_RUNTIME_H_
#define QUORVANE_DRIVERS_DRIVERLIB_RUNTIME_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/driverlib/listing_writer.h"
#include "drivers/driverlib/messages.h"
#include "drivers/driverlib/range_reply_text.h"
#include "util/hugepages.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace driverlib {

using MessageWriter = json::LineWriter;
using MessageReader = json::StreamReader;

// Row name → bytes served for it. Views point into the document or into
// Listing::owned, both of which live until the driver ends.
using Children = std::unordered_map<std::string, std::string_view>;

// The bytes served for a row name, or nothing for a name that is not served;
// the view lasts until the next call.
using ChildLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// Takes the next row of a listing.
using AddRow = std::function<void(std::string_view name, std::string_view kind, int64_t size)>;

struct Listing {
  std::vector<Resource> rows;  // empty is written as null, or as [] when `present`
  // The node was read and holds nothing to list (an archive of directories
  // only), as against one that could not be read at all.
  bool present = false;
  Children children;
  // Serves in place of `children` when set: for a listing of so many rows that
  // a table of their names costs more than finding their bytes from the name.
  ChildLookup lookup;
  // Adds rows after `rows` while the listing is written, when set: for a
  // listing so long that a record per row costs more than making the rows
  // again. It must not fail: whatever could fail is found before it is set.
  std::function<void(const AddRow&)> more_rows;
  std::deque<std::string> owned;

  // Keeps bytes that are not part of the document alive; returns a view of them.
  std::string_view Keep(std::string bytes) {
    owned.push_back(std::move(bytes));
    return owned.back();
  }

  // Makes the rows of `more_rows` records in `rows`, for a caller that wants
  // them all at hand.
  void TakeMoreRows();
};

// A list operation: document in, rows and children out, or an error whose text
// becomes the one "error" row.
using ListFunc = std::function<util::Result<Listing>(std::string_view document)>;

// A crash that a driver raises itself; caught by RecoverPanic.
struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole life of a list-only driver.
void Run(std::string_view display_name, const ListFunc& list);

util::Result<hugepages::Bytes> FetchUpstreamBytes(MessageWriter& w, MessageReader& r);
// The start of a driver that takes its document over the message streams:
// fetches it and hands it to `body`; a fetch that fails is written to
// standard error as "<fetch_failure>: <error>" and ends the driver. A crash
// inside is caught as RecoverPanic catches it.
void RunWithDocument(
    std::string_view display_name, std::string_view fetch_failure,
    const std::function<void(MessageWriter& w, MessageReader& r, std::string_view document)>& body);
void ServeChildren(MessageWriter& w, MessageReader& r, const Children& children);
void ServeChildren(MessageWriter& w, MessageReader& r, const ChildLookup& lookup);
// The listing message; a long one goes out in parts as it is encoded.
util::Status WriteListing(MessageWriter& w, std::span<const Resource> rows, bool present = false);
// A large range goes out in parts as it is encoded: its text is never held
// whole, and the host reads while the rest is encoded. A non-empty `version`
// names the version of the row the bytes were read from; a `total` not
// negative is the whole row's byte count in that version.
void SendRange(MessageWriter& w, std::string_view data, std::string_view version = {},
               int64_t total = -1);
// The bytes of `row` that a request selects, with the whole row's length.
void SendRangeOf(MessageWriter& w, std::string_view row, const RangeReq& req,
                 std::string_view version = {});
// The bytes of one such part: large enough that a file's range costs few
// system calls (a driver process pays dearly for each), small enough that
// the host, reading the pipe while a part is written, waits for the pipe's
// lock only briefly; a multiple of 3, so that no part but the last needs padding.
constexpr size_t kRangePieceBytes = 3 << 15;
// A reply that serves nothing and says why: {"data":"","size":0,"error":...}.
void SendRangeError(MessageWriter& w, std::string_view error);

// One range reply written as its bytes arrive, through one reused buffer of
// base64 text: a range of any size takes bounded memory, and the host reads
// the first bytes while the rest are still being read. Both calls report a
// failed write in the driver's diagnostics, as SendRange does.
class RangeReplyWriter {
 public:
  explicit RangeReplyWriter(MessageWriter& w) : w_(w) {}
  // Adds the next bytes of the reply, of any length. False once a write has
  // failed: the reader is gone, and the caller may stop.
  bool Add(std::string_view bytes);
  // Ends the reply; a non-empty `error` says why it ends before the bytes the
  // request selected (the bytes added so far are what the reply holds);
  // `version` names the version of the row they were read from, and `total`,
  // when not negative, the whole row's byte count in that version.
  void Finish(std::string_view error = {}, std::string_view version = {}, int64_t total = -1);

 private:
  void Failed(const util::Status& s);

  MessageWriter& w_;
  RangeReplyText text_;
  bool failed_ = false;
};

// Reads requests until one cannot be read (the host closing standard input
// ends every serving loop this way) and calls `answer` for each whose "cmd" is
// exactly "range"; other requests get no reply.
void ForEachRangeRequest(MessageReader& r, const std::function<void(const RangeReq&)>& answer);
void EmitError(MessageWriter& w, std::string_view message);

// Runs `body`; a crash inside it (Panic or any other exception) is written as
// "<display name> aborted: <text>" to standard error and ends in a normal return.
void RecoverPanic(std::string_view display_name, const std::function<void()>& body);

std::string_view SliceRange(std::string_view data, int64_t offset, int64_t length);

// The driver's process arguments: its own name first, then its arguments.
// Set once by the entry before the driver runs.
void SetArgs(std::vector<std::string> args);
const std::vector<std::string>& Args();

// Writes one line to standard error (drivers' diagnostics, no timestamp).
void Diag(std::string_view line);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_RUNTIME_H_
