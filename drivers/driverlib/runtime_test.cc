/*
 * Tests the driver runtime at two levels. SliceRange, SendRange and RangeReplyWriter are checked
 * directly over in-process pipes. Run is checked whole by ForkedDriver, which forks a child
 * running the driver with its standard streams on pipes. The parent then plays the host: it
 * answers the document request, reads the listing, sends range requests and inspects what the
 * child wrote to standard error and its exit status.
 */
#include "drivers/driverlib/runtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/base64.h"
#include "util/fd.h"

namespace driverlib {
namespace {

// Offsets and lengths include negative values and the int64 extremes; a negative length means "to
// the end", and any offset outside the data gives an empty slice.
TEST(SliceRange, Table) {
  const struct {
    int64_t offset, length;
    std::string_view want;
  } cases[] = {
      {0, -1, "abcdef"},
      {0, 0, ""},
      {2, 3, "cde"},
      {4, 100, "ef"},
      {6, -1, ""},
      {-1, 2, ""},
      {5, -7, "f"},
      {7, 1, ""},
      {0, 6, "abcdef"},
      {INT64_MIN, -1, ""},
      {INT64_MIN, INT64_MAX, ""},
      {0, INT64_MIN, "abcdef"},
      {1, INT64_MAX, "bcdef"},
      {INT64_MAX, INT64_MAX, ""},
      {INT64_MAX, INT64_MIN, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SliceRange("abcdef", c.offset, c.length), c.want) << c.offset << "," << c.length;
}

TEST(SendRange, NamesTheVersionAndLengthWhetherTheReplyGoesWholeOrInParts) {
  // Three bytes go out as one message, while 2 × kRangePieceBytes + 5 bytes go out in three parts;
  // the decoded reply must be the same either way.
  for (const size_t n : {size_t{3}, 2 * kRangePieceBytes + 5}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    util::UniqueFd in(fds[0]), out(fds[1]);
    // The writer runs on its own thread because a reply in parts can fill the pipe; written from
    // this thread it would block before the reader started.
    std::thread writer([&] {
      MessageWriter w(out.get());
      SendRange(w, std::string(n, 'x'), "v:1", static_cast<int64_t>(n) + 7);
      // Closing the write end lets the reader see the end of the stream once the message is
      // through.
      out.reset();
    });
    MessageReader r(in.get());
    auto msg = r.Next();
    RangeResp resp;
    const util::Status decoded =
        msg.ok() ? DecodeRangeResp((*msg)->root(), &resp) : util::Status(msg.error());
    writer.join();
    ASSERT_TRUE(decoded.ok()) << decoded.text();
    EXPECT_EQ(resp.size, static_cast<int64_t>(n));
    EXPECT_EQ(resp.version, "v:1") << n;
    EXPECT_EQ(resp.total, static_cast<int64_t>(n) + 7) << n;
    EXPECT_EQ(resp.error, "");
  }
}

// A list driver running driverlib::Run in a forked child, with its three
// standard streams on pipes.
class ForkedDriver {
 public:
  // The child has its standard input, output and error moved onto pipes before running Run; the
  // parent keeps the opposite ends.
  explicit ForkedDriver(const ListFunc& list) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Every original descriptor is closed in the child, in particular the write end of `in`;
      // otherwise the child's standard input would never reach EOF and its serving loop would
      // never end.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      Run("Test driver", list);
      ::_exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    reader_ = std::make_unique<MessageReader>(out_);
  }
  // Finish is called here as well, and the check on pid_ makes a second call return the stderr
  // captured the first time.
  ~ForkedDriver() { Finish(); }

  void Send(std::string line) {
    line += '\n';
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void SendDocument(std::string_view doc) {
    // This is the reply the driver expects to its opening whole-document request.
    Send(R"({"data":")" + base64::Encode(doc) + R"(","size":)" + std::to_string(doc.size()) + "}");
  }
  // The next message as its JSON text, or "error: <text>".
  std::string Next() {
    auto d = reader_->Next();
    return d.ok() ? std::string((*d)->text()) : "error: " + d.text();
  }
  // Closes stdin and returns what the driver wrote on stderr; checks exit status 0.
  std::string Finish() {
    if (pid_ < 0) return stderr_;
    ::close(in_);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Every driver path, a caught crash included, is expected to exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(err_);
    ::close(out_);
    pid_ = -1;
    return stderr_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::unique_ptr<MessageReader> reader_;
  std::string stderr_;
};

constexpr std::string_view kRequest = R"({"cmd":"range","offset":0,"length":-1})";

// The expected text of a range reply; a negative total leaves the "total" member out.
std::string Reply(std::string_view bytes, int64_t total = -1) {
  return R"({"data":")" + base64::Encode(bytes) + R"(","size":)" + std::to_string(bytes.size()) +
         (total >= 0 ? R"(,"total":)" + std::to_string(total) : "") + "}";
}

TEST(Run, ListsThenServesChildren) {
  ForkedDriver d([](std::string_view doc) -> util::Result<Listing> {
    Listing l;
    l.rows = {{"a<&>", "text", static_cast<int64_t>(doc.size())}, {"b", "kv", 3}};
    l.children["a<&>"] = doc;
    l.children["b"] = l.Keep("xyz");
    // Set under the empty name, which ServeChildren never looks up, so requests for "" still get
    // an empty reply.
    l.children[""] = l.Keep("never served");
    return l;
  });
  EXPECT_EQ(d.Next(), kRequest);
  d.SendDocument("hello");
  EXPECT_EQ(d.Next(), R"({"resources":[{"name":"a\u003c\u0026\u003e","kind":"text","size":5},)"
                      R"({"name":"b","kind":"kv","size":3}]})");

  d.Send(R"({"cmd":"range","offset":1,"length":2,"child":"a<&>"})");
  // Bytes 1 and 2 of "hello" are "el", and the reply carries 5 as the row's total.
  EXPECT_EQ(d.Next(), Reply("el", 5));       // with the whole row's length
  d.Send(R"({"cmd":"range","child":"b"})");  // no length: zero bytes
  // The expected empty reply carries no total, although the row has three bytes.
  EXPECT_EQ(d.Next(), Reply(""));
  d.Send(R"({"cmd":"stat","offset":0,"length":-1,"child":"b"})");  // ignored, no reply
  // The keys differ in case from "cmd" and "offset", yet the request is still answered.
  d.Send(R"({"Cmd":"range","OFFSET":0,"length":-1,"child":"b"})");
  EXPECT_EQ(d.Next(), Reply("xyz", 3));
  d.Send(R"({"cmd":"range","offset":0,"length":-1,"child":""})");
  EXPECT_EQ(d.Next(), Reply(""));
  d.Send(R"({"cmd":"range","offset":0,"length":-1,"child":"missing"})");
  EXPECT_EQ(d.Next(), Reply(""));
  // Offset 5 on the five bytes of "hello" selects nothing.
  d.Send(R"({"cmd":"range","offset":5,"length":-1,"child":"a<&>"})");
  EXPECT_EQ(d.Next(), Reply(""));
  d.Send(R"({"cmd":"range","offset":"0","length":-1,"child":"b"})");  // wrong type ends serving
  EXPECT_EQ(d.Next(), "error: EOF");
  EXPECT_EQ(d.Finish(), "");
}

// 20000 rows whose names hold a quote make a listing long enough to go out in parts; it must still
// equal the single encoded message.
TEST(Run, LongListingInPartsAndChildrenByLookup) {
  std::vector<Resource> rows;
  rows.reserve(20000);
  for (int i = 0; i < 20000; ++i) rows.push_back({"r\"" + std::to_string(i), "json", i});
  ForkedDriver d([&](std::string_view) -> util::Result<Listing> {
    Listing l;
    l.rows = rows;
    // This entry is never served, because the lookup is set and takes its place.
    l.children["never"] = "asked";  // the lookup serves in its place
    l.lookup = [](std::string_view name) -> std::optional<std::string_view> {
      if (name == "r\"7") return "seven";
      return std::nullopt;
    };
    return l;
  });
  EXPECT_EQ(d.Next(), kRequest);
  d.SendDocument("x");
  EXPECT_EQ(d.Next(), EncodeResourcesMsg(rows));
  d.Send(R"({"cmd":"range","offset":1,"length":-1,"child":"r\"7"})");
  // Offset 1 of "seven" gives "even", with the whole row's 5 bytes as total.
  EXPECT_EQ(d.Next(), Reply("even", 5));
  d.Send(R"({"cmd":"range","offset":0,"length":-1,"child":"never"})");
  EXPECT_EQ(d.Next(), Reply(""));
  d.Send(R"({"cmd":"range","offset":0,"length":-1,"child":""})");
  EXPECT_EQ(d.Next(), Reply(""));
}

// A failed list yields one "error" row on standard output and the same text on standard error,
// then the driver ends without serving.
TEST(Run, ListErrorSendsOnlyTheErrorRow) {
  ForkedDriver d(
      [](std::string_view) -> util::Result<Listing> { return util::Error{"cannot parse \"x\""}; });
  EXPECT_EQ(d.Next(), kRequest);
  d.SendDocument("x");
  EXPECT_EQ(d.Next(), R"({"resources":[{"name":"cannot parse \"x\"","kind":"error","size":0}]})");
  EXPECT_EQ(d.Next(), "error: EOF");
  EXPECT_EQ(d.Finish(), "cannot parse \"x\"\n");
}

TEST(Run, EmptyDocumentAndNoChildrenEndsAfterNullListing) {
  ForkedDriver d([](std::string_view doc) -> util::Result<Listing> {
    if (!doc.empty()) throw Panic("document not empty");
    return Listing{};
  });
  EXPECT_EQ(d.Next(), kRequest);
  // The bytes come from "data", not "size": the list function receives an empty document although
  // the size says 7.
  d.Send(R"({"data":"","size":7})");
  // No rows and `present` false are written as null.
  EXPECT_EQ(d.Next(), R"({"resources":null})");
  EXPECT_EQ(d.Next(), "error: EOF");
  EXPECT_EQ(d.Finish(), "");
}

TEST(Run, DocumentFailures) {
  const struct {
    // An empty reply closes standard input instead, so the fetch sees EOF.
    std::string reply;  // empty: close stdin instead
    std::string diag;
  } cases[] = {
      {"",
       "Test driver cannot start: failed to decode the document response from the parent driver: "
       "EOF\n"},
      {R"({"data":"!!!!","size":3})",
       "Test driver cannot start: cannot decode the payload: expected base64 bytes from the parent "
       "driver, got "
       "decode error: illegal base64 data at input byte 0\n"},
      {R"({"data":"YWJj","size":3,"error":"cannot read file /x: expected 9 bytes, got 3 before the file ended"})",
       "Test driver cannot start: failed to request the document from the parent driver: cannot "
       "read file /x: "
       "expected 9 bytes, got 3 before the file ended\n"},
      {R"({"data":"","size":0,"error":"cannot read file /x: permission denied"})",
       "Test driver cannot start: failed to request the document from the parent driver: cannot "
       "read file /x: "
       "permission denied\n"},
  };
  for (const auto& c : cases) {
    // The list function throws if it ever runs, so a failed fetch must end the driver before
    // listing.
    ForkedDriver d([](std::string_view) -> util::Result<Listing> { throw Panic("must not list"); });
    EXPECT_EQ(d.Next(), kRequest);
    if (!c.reply.empty()) d.Send(c.reply);
    EXPECT_EQ(d.Finish(), c.diag);
  }
}

// Pieces of any length make one valid base64 text; a reply cut short keeps
// what it sent, counts it in "size" and says why.
TEST(RangeReplyWriter, PiecesOfAnyLengthThenAnError) {
  // Piece lengths that are not multiples of 3, including 0 and one long piece, make the encoder
  // carry leftover bytes across Add calls.
  const std::vector<size_t> lengths = {1, 1, 2, 5, 0, 3, 7, 4000, 1, 2};
  for (std::string_view error : {"", "cut short"}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string all;
    {
      MessageWriter w(fds[1]);
      RangeReplyWriter reply(w);
      for (size_t n : lengths) {
        std::string piece;
        // A byte pattern that walks through many values, so a misplaced carried byte would change
        // the encoded text.
        for (size_t i = 0; i < n; ++i) piece += static_cast<char>((all.size() + i) * 37 % 251);
        all += piece;
        ASSERT_TRUE(reply.Add(piece));
      }
      reply.Finish(error);
      ::close(fds[1]);
    }
    MessageReader r(fds[0]);
    auto doc = r.Next();
    ASSERT_TRUE(doc.ok()) << doc.text();
    // The streamed reply must equal what EncodeRangeResp produces for all the bytes at once, with
    // or without an error.
    EXPECT_EQ((*doc)->text(), std::string(EncodeRangeResp(all, error)));
    EXPECT_EQ(r.Next().text(), "EOF");
    ::close(fds[0]);
  }
}

TEST(Run, CrashIsCaughtAndReported) {
  ForkedDriver d([](std::string_view) -> util::Result<Listing> {
    std::vector<int> v;
    (void)v.at(3);
    return Listing{};
  });
  EXPECT_EQ(d.Next(), kRequest);
  d.SendDocument("doc");
  // After the crash nothing is written to standard output, and the stream simply ends.
  EXPECT_EQ(d.Next(), "error: EOF");
  const std::string err = d.Finish();
  EXPECT_TRUE(err.starts_with("Test driver aborted: ")) << err;
}

}  // namespace
}  // namespace driverlib
