#include "drivers/driverlib/range_reply_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "util/base64.h"
#include "util/hugepages.h"
#include "util/json_stream.h"

namespace driverlib {
namespace {

// What a reader makes of `text` when it arrives in pieces of `piece` bytes:
// the bytes, then the verdict, then what the next value on the stream is.
struct Outcome {
  std::string bytes;
  std::string status;  // the stream error, or "member: ..." / "driver: ..." / "decode: ..."
  int64_t size = 0;
  std::string next;
};

Outcome ReadFromPipe(const std::string& text, size_t piece,
                     RangeReplyReader::Use use = RangeReplyReader::Use::kForward) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t i = 0; i < text.size(); i += piece) {
      (void)!write(fds[1], text.data() + i, std::min(piece, text.size() - i));
    }
    close(fds[1]);
  });
  json::StreamReader in(fds[0]);
  RangeReplyReader reply(in, use);
  Outcome o;
  hugepages::Bytes bytes;
  while (!reply.done()) {
    util::Status st = reply.read(&bytes, 7);
    if (!st.ok()) {
      o.status = st.text();
      break;
    }
  }
  o.bytes = std::string(bytes.view());
  if (reply.done()) {
    o.size = reply.size();
    if (!reply.memberError().ok()) o.status = "member: " + reply.memberError().text();
    else if (!reply.driverError().empty()) o.status = "driver: " + reply.driverError();
    else if (!reply.decodeError().ok()) o.status = "decode: " + reply.decodeError().text();
    if (!reply.version().empty()) o.status += "version: " + reply.version();
    if (reply.total() >= 0) o.status += "total: " + std::to_string(reply.total());
    auto next = in.Next();
    o.next = next.ok() ? std::string((*next)->root().raw()) : next.text();
  }
  writer.join();
  close(fds[0]);
  return o;
}

TEST(RangeReplyReader, ReadsEveryFormOfReplyInAnyPieces) {
  struct Case {
    std::string text;
    Outcome want;
  } cases[] = {
      {R"({"data":"aGVsbG8=","size":5} 1)", {"hello", "", 5, "1"}},
      {R"( { "size" : 2 , "Data" : "aGk\u003d" } 1)", {"hi", "", 2, "1"}},
      {R"({"data":"aGk=","x":{"a":[1,"},",{}]},"s":"\"}","size":2}1)", {"hi", "", 2, "1"}},
      {R"({"data":"","size":0,"error":"open x: permission denied"}1)",
       {"", "driver: open x: permission denied", 0, "1"}},
      {R"({"data":"aGk=","size":2,"error":"read x: input/output error"}1)",
       {"hi", "driver: read x: input/output error", 2, "1"}},
      {R"({"data":"aGk=","size":2,"version":"7:9\u003e"}1)", {"hi", "version: 7:9>", 2, "1"}},
      {R"({"data":"","size":0,"Version":"v","error":"changed"}1)",
       {"", "driver: changedversion: v", 0, "1"}},
      {R"({"data":"aGk=","size":2,"total":70000,"version":"v"}1)",
       {"hi", "version: vtotal: 70000", 2, "1"}},
      {R"({"data":"aGk=","size":2,"Total":null}1)", {"hi", "", 2, "1"}},
      {R"({"data":"aGk=","size":2,"total":"9"}1)",
       {"hi", "member: cannot read member \"total\": expected a signed 64-bit integer, got string",
        2, "1"}},
      {R"({"data":null,"size":null}1)", {"", "", 0, "1"}},
      {R"({"data":5,"size":1}1)",
       {"", "member: cannot read member \"data\": expected a string, got number 5", 1, "1"}},
      {R"({"data":"aGk=","size":"2"}1)",
       {"hi", "member: cannot read member \"size\": expected a signed 64-bit integer, got string",
        0, "1"}},
      {R"({"data":"aG!k","size":3}1)", {"", "decode: illegal base64 data at input byte 2", 3, "1"}},
      {R"({"\u0064ata":"aGk=","si\u007ae":2}1)", {"hi", "", 2, "1"}},  // names escaped
      {R"({}1)", {"", "", 0, "1"}},
      {R"(null 1)", {"", "", 0, "1"}},
      {"", {"", "EOF", 0, ""}},
      {R"({"data":"aGVsbG8=")", {"hello", "unexpected EOF", 0, ""}},
      {R"({"data":"aGk=" "size":2})",
       {"hi", "invalid JSON in a range reply: expected ',' or '}' after a member", 0, ""}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 3, 1000}) {
      Outcome got = ReadFromPipe(c.text, piece);
      SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(got.bytes, c.want.bytes);
      EXPECT_EQ(got.status.substr(0, c.want.status.size()), c.want.status);
      EXPECT_EQ(got.status.empty(), c.want.status.empty()) << got.status;
      EXPECT_EQ(got.size, c.want.size);
      EXPECT_EQ(got.next, c.want.next);
    }
  }
}

// A driver reading its document: every JSON fault reads as the stream reader
// words it, wherever the pieces are cut, and a later "data" replaces an earlier one.
TEST(RangeReplyReader, DocumentUseWordsFaultsAsTheStreamReader) {
  const std::string faults[] = {
      R"({"data":"aGk=" "size":2})",
      R"({"data":"aG\k="})",
      R"({"data":"aG\u00zz"})",
      "{\"data\":\"aG\nk=\"}",
      R"({"size":1 2})",
      R"({"size":})",
      R"({"x":[1,}]})",
      R"({"data":"aGk=",})",
      R"({"da\qa":"aGk="})",
      R"({"data":"aGk=","size":2]})",
      R"({,})",
      R"({"data":"YWJj"x)",
      R"({"data":"YWJj","size":tru})",
  };
  for (const std::string& text : faults) {
    const util::Result<json::Document> want = json::ParseFirst(text);
    ASSERT_FALSE(want.ok()) << text;
    for (size_t piece : {1, 3, 1000}) {
      SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(ReadFromPipe(text, piece, RangeReplyReader::Use::kDocument).status, want.text());
    }
  }
  for (size_t piece : {1, 3, 1000}) {
    Outcome got = ReadFromPipe(R"({"data":"YWJj","data":"aGk=","size":2}1)", piece,
                               RangeReplyReader::Use::kDocument);
    EXPECT_EQ(got.bytes, "hi");
    EXPECT_EQ(got.status, "");
    EXPECT_EQ(got.next, "1");
  }
}

// A document decoded into memory that grows by remapping: a later "data"
// replaces an earlier, bad base64 is told, and a document large enough to move
// from the heap to a mapping of its own comes out whole.
TEST(RangeReplyReader, DocumentGrowsInPlace) {
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  const struct {
    std::string text, bytes, status;
    int64_t size;
  } cases[] = {
      {R"({"data":"aGVsbG8=","size":5}1)", "hello", "", 5},
      {R"({"data":"YWJjZGVmZ2hpamtsbW5vcA==","data":"aGk=","size":2}1)", "hi", "", 2},
      {R"({"data":"aGVs!G8=","size":5}1)", "", "decode: illegal base64 data at input byte 4", 5},
      {R"({"data":"","size":0}1)", "", "", 0},
      {R"({"data":")" + base64::Encode(big) + R"(","size":)" + std::to_string(big.size()) + "}1",
       big, "", static_cast<int64_t>(big.size())},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{5}, size_t{70000}}) {
      if (piece == 5 && c.text.size() > 1000) continue;
      SCOPED_TRACE(c.text.substr(0, 60) + " in pieces of " + std::to_string(piece));
      const Outcome got = ReadFromPipe(c.text, piece, RangeReplyReader::Use::kDocument);
      EXPECT_EQ(got.status, c.status);
      // Bytes decoded before a fault in "data" depend on how the text
      // arrived; they are dropped anyway.
      if (c.status.empty()) {
        EXPECT_TRUE(got.bytes == c.bytes);
      }
      EXPECT_EQ(got.size, c.size);
      EXPECT_EQ(got.next, "1");
    }
  }
}

// The scan for the end of a plain run of "data" finds an escape, a raw control
// byte or the closing quote wherever it falls in a long text, and takes no
// other byte (one above 0x7f least of all) for a control byte.
TEST(RangeReplyReader, LongDataEndsEachRunAtTheRightByte) {
  std::string plain(60, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 37 + 11);
  const std::string text = base64::Encode(plain);  // 80 characters
  auto reply = [](const std::string& data) { return R"({"data":")" + data + R"(","size":1}1)"; };
  for (size_t k = 0; k < text.size(); ++k) {
    SCOPED_TRACE("at " + std::to_string(k));
    std::string escaped = text;
    escaped.replace(k, 1, fmt::format("\\u{:04x}", static_cast<int>(text[k])));
    std::string control = text;
    control.insert(k, "\x01");
    std::string accented = text;
    accented.insert(k, "\xc3\xa9");
    const std::string illegal = "decode: illegal base64 data at input byte " + std::to_string(k);
    for (size_t piece : {size_t{5}, size_t{1000}}) {
      for (RangeReplyReader::Use use :
           {RangeReplyReader::Use::kForward, RangeReplyReader::Use::kDocument}) {
        const bool document = use == RangeReplyReader::Use::kDocument;
        EXPECT_TRUE(ReadFromPipe(reply(escaped), piece, use).bytes == plain);
        EXPECT_EQ(ReadFromPipe(reply(control), piece, use).status,
                  document ? json::ParseFirst(reply(control)).text() : illegal);
        EXPECT_EQ(ReadFromPipe(reply(accented), piece, use).status, illegal);
        if (k % 4 == 0) {
          EXPECT_TRUE(ReadFromPipe(reply(text.substr(0, k)), piece, use).bytes ==
                      plain.substr(0, k / 4 * 3));
        }
      }
    }
  }
}

}  // namespace
}  // namespace driverlib
