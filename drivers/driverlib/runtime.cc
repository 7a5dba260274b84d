/*
 * Runs the driver side of the exchange with the host: one whole-document range request goes out on
 * standard output, and the streamed base64 reply is decoded into the document. Run and
 * RunWithDocument chain RecoverPanic, FetchUpstreamBytes, the caller's list function and a
 * ListingWriter, then loop in ServeChildren until standard input ends. Each range request is
 * answered through SendRangeOf and SendRange, which either write one message or hand the bytes to
 * a RangeReplyWriter in parts of kRangePieceBytes. The only state kept between calls is the
 * argument vector, and every diagnostic goes to standard error through Diag.
 */
#include "drivers/driverlib/runtime.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "drivers/driverlib/range_reply_reader.h"
#include "util/base64.h"
#include "util/byte_range.h"
#include "util/fd.h"
#include "util/format.h"
#include "util/json.h"

namespace driverlib {
namespace {

// Documents and ranges larger than 1 MiB trigger the bigger pipe; kLargePipe is the pipe size then
// asked for.
constexpr size_t kLargeDocument = 1 << 20;
constexpr int kLargePipe = 1 << 20;

// Offset 0 with length -1 selects the document from its start to its end, as SliceRange does for a
// row: (0, -1) on "abcdef" gives all six bytes.
constexpr std::string_view kDocumentRequest = R"({"cmd":"range","offset":0,"length":-1})";

// A function-local static is built on first use, so SetArgs and Args work even when called during
// other static initialisation.
std::vector<std::string>& ArgsStorage() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void SetArgs(std::vector<std::string> args) { ArgsStorage() = std::move(args); }
const std::vector<std::string>& Args() { return ArgsStorage(); }

void Diag(std::string_view line) {
  std::string out(line);
  out += '\n';
  (void)util::WriteAll(STDERR_FILENO, out);  // a driver's last word: nowhere to report it failing
}

// The count of bytes selected, between 0 and what lies past `offset`: (4, 100) on "abcdef" gives 2
// and so "ef", and (5, -7) gives "f".
std::string_view SliceRange(std::string_view data, int64_t offset, int64_t length) {
  const int64_t count = util::RangeCount(static_cast<int64_t>(data.size()), offset, length);
  // Returning before substr matters: an offset past the end, such as 7 on six bytes, would make
  // substr throw, and a negative offset would wrap to a huge size_t.
  if (count == 0) return {};
  return data.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
}

util::Result<hugepages::Bytes> FetchUpstreamBytes(MessageWriter& w, MessageReader& r) {
  if (util::Status s = w.Write(kDocumentRequest); !s.ok()) {
    return util::Error{"failed to request the document from the parent driver: " + s.text()};
  }
  // Decoded as it arrives: the reply's text, a third larger than the
  // document, is never held whole, and the bytes are written once into memory
  // that grows without being copied.
  RangeReplyReader reply(r, RangeReplyReader::Use::kDocument);
  // The decoded bytes accumulate across reads; SIZE_MAX lets each read take all it can decode.
  hugepages::Bytes bytes;
  while (!reply.done()) {
    if (util::Status s = reply.read(&bytes, SIZE_MAX); !s.ok()) {
      return util::Error{"failed to decode the document response from the parent driver: " +
                         s.text()};
    }
  }
  r.Release();
  // The checks run in this order, so a reply that carries a driver error fails as that error even
  // when it also brought bytes, such as "YWJj" with an error.
  if (!reply.memberError().ok()) {
    return util::Error{"failed to decode the document response from the parent driver: " +
                       reply.memberError().text()};
  }
  // The parent could not serve the document: listing what arrived of it would
  // show a cut or empty document as if it were the whole.
  if (!reply.driverError().empty()) {
    return util::Error{"failed to request the document from the parent driver: " +
                       reply.driverError()};
  }
  if (!reply.decodeError().ok()) {
    return util::Error{
        "cannot decode the payload: expected base64 bytes from the parent driver, got decode "
        "error: " +
        reply.decodeError().text()};
  }
  return bytes;
}

// A range of at most one part goes out as a single message; anything larger streams through
// RangeReplyWriter so that its base64 text is never held whole.
void SendRange(MessageWriter& w, std::string_view data, std::string_view version, int64_t total) {
  constexpr size_t kPartBytes = kRangePieceBytes;
  if (data.size() <= kPartBytes) {
    if (util::Status s = w.Write(EncodeRangeResp(data, {}, version, total)); !s.ok()) {
      Diag(fmt::format("Failed to encode a range response of {} bytes: {}", data.size(), s.text()));
    }
    return;
  }
  // As for a large document's listing: a larger pipe lets the reader take the
  // reply in fewer, larger reads. Only a hint.
  if (data.size() > kLargeDocument) (void)::fcntl(w.fd(), F_SETPIPE_SZ, kLargePipe);
  RangeReplyWriter reply(w);
  // A range of 2 × 98304 + 5 bytes goes out as parts of 98304, 98304 and 5 bytes; every part but
  // the last is a multiple of 3, so it encodes without padding.
  for (size_t i = 0; i < data.size(); i += kPartBytes) {
    // Add returns false once a write has failed; Finish then does nothing, and the failure is
    // reported once through Diag.
    if (!reply.Add(data.substr(i, kPartBytes))) break;
  }
  reply.Finish({}, version, total);
}

void SendRangeOf(MessageWriter& w, std::string_view row, const RangeReq& req,
                 std::string_view version) {
  // The reply names the length of the whole row as its total, not the length of the slice.
  SendRange(w, SliceRange(row, req.offset, req.length), version, static_cast<int64_t>(row.size()));
}

void SendRangeError(MessageWriter& w, std::string_view error) {
  if (util::Status s = w.Write(EncodeRangeResp({}, error)); !s.ok()) {
    Diag(fmt::format("Failed to encode a range response of 0 bytes: {}", s.text()));
  }
}

bool RangeReplyWriter::Add(std::string_view bytes) {
  // After one failed write no further part is written, so the reader never sees a message with a
  // gap in it.
  if (failed_) return false;
  if (util::Status s = w_.WritePart(text_.Add(bytes)); !s.ok()) {
    Failed(s);
    return false;
  }
  return true;
}

void RangeReplyWriter::Finish(std::string_view error, std::string_view version, int64_t total) {
  if (failed_) return;
  if (util::Status s = w_.Write(text_.Finish(error, version, total)); !s.ok()) Failed(s);
}

void RangeReplyWriter::Failed(const util::Status& s) {
  failed_ = true;
  Diag(fmt::format("Failed to encode a range response of {} bytes: {}", text_.size(), s.text()));
}

// A read or decode failure ends the loop and the serving with it; a request whose cmd is any other
// value is dropped without a reply.
void ForEachRangeRequest(MessageReader& r, const std::function<void(const RangeReq&)>& answer) {
  for (;;) {
    auto msg = r.Next();
    if (!msg.ok()) return;
    RangeReq req;
    if (!DecodeRangeReq((*msg)->root(), &req).ok()) return;
    if (req.cmd == "range") answer(req);
  }
}

void ServeChildren(MessageWriter& w, MessageReader& r, const Children& children) {
  ServeChildren(w, r, [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = children.find(std::string(name));
    if (it == children.end()) return std::nullopt;
    return it->second;
  });
}

void ServeChildren(MessageWriter& w, MessageReader& r, const ChildLookup& lookup) {
  ForEachRangeRequest(r, [&](const RangeReq& req) {
    // The empty name is the driver's own document, never a row.
    std::optional<std::string_view> bytes;
    if (!req.child.empty()) bytes = lookup(req.child);
    // A missing row and the empty name both get an empty reply with no version and no total.
    if (!bytes) return SendRange(w, {});
    SendRangeOf(w, *bytes, req);
  });
}

void Listing::TakeMoreRows() {
  if (!more_rows) return;
  // more_rows is run once, and each row it produces becomes a Resource in `rows`.
  more_rows([this](std::string_view name, std::string_view kind, int64_t size) {
    rows.push_back({std::string(name), std::string(kind), size});
  });
  // Clearing it makes a second call do nothing, so the Run path will not add the same rows again.
  more_rows = nullptr;
}

util::Status WriteListing(MessageWriter& w, std::span<const Resource> rows, bool present) {
  ListingWriter listing(w);
  for (const Resource& row : rows) listing.Add(row);
  return listing.Finish(present);
}

void EmitError(MessageWriter& w, std::string_view message) {
  Diag(message);
  const Resource row{std::string(message), "error", 0};
  if (util::Status s = w.Write(EncodeResourcesMsg({&row, 1})); !s.ok()) {
    Diag(fmt::format("Failed to encode the error resource {}: {}", util::Quote(message), s.text()));
  }
}

void RecoverPanic(std::string_view display_name, const std::function<void()>& body) {
  // Catching every exception here makes a crashing driver log one line and still return normally,
  // so the process exits with status 0.
  try {
    body();
  } catch (const std::exception& e) {
    Diag(fmt::format("{} aborted: {}", display_name, e.what()));
  } catch (...) {
    Diag(fmt::format("{} aborted: unknown error", display_name));
  }
}

void RunWithDocument(std::string_view display_name, std::string_view fetch_failure,
                     const std::function<void(MessageWriter& w, MessageReader& r,
                                              std::string_view document)>& body) {
  RecoverPanic(display_name, [&] {
    MessageWriter w(STDOUT_FILENO);
    MessageReader r(STDIN_FILENO);
    auto document = FetchUpstreamBytes(w, r);
    if (!document.ok()) {
      Diag(fmt::format("{}: {}", fetch_failure, document.text()));
      return;
    }
    // The listing of a large document is large too: a larger pipe hands the
    // lock between this side and the host over less often. Only a hint.
    if (document->size() > kLargeDocument) (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kLargePipe);
    // The view stays valid only while `document` lives, that is, for the whole of `body`, serving
    // included.
    body(w, r, document->view());
  });
}

void Run(std::string_view display_name, const ListFunc& list) {
  const std::string fetch_failure = fmt::format("{} cannot start", display_name);
  RunWithDocument(
      display_name, fetch_failure,
      [&](MessageWriter& w, MessageReader& r, std::string_view document) {
        auto listing = list(document);
        if (!listing.ok()) {
          EmitError(w, listing.text());
          return;
        }
        ListingWriter written(w);
        for (const Resource& row : listing->rows) written.Add(row);
        listing->rows = {};  // only their names are needed from here on, and `written` has them
        if (listing->more_rows) {
          listing->more_rows([&written](std::string_view name, std::string_view kind,
                                        int64_t size) { written.Add(name, kind, size); });
        }
        if (util::Status s = written.Finish(listing->present); !s.ok()) {
          Diag(fmt::format("{} failed to encode {} resources: {}", display_name, written.rows(),
                           s.text()));
          return;
        }
        // A listing with nothing to serve returns without reading requests, so the driver ends
        // right after writing it.
        if (!listing->lookup && listing->children.empty()) return;
        const WrittenNames& names = written.names();
        const Children& children = listing->children;
        const ChildLookup& lookup = listing->lookup;
        // Each requested name is first passed through the written names' Resolve and then served,
        // with `lookup` taking precedence over `children` whenever it is set.
        ServeChildren(w, r, [&](std::string_view name) -> std::optional<std::string_view> {
          name = names.Resolve(name);
          if (lookup) return lookup(name);
          auto it = children.find(std::string(name));
          if (it == children.end()) return std::nullopt;
          return it->second;
        });
      });
}

}  // namespace driverlib
