/*
 * Tests the stream reader, which takes JSON values one after another from a file descriptor, and
 * the line writer, which writes each message as one newline-ended line. Pieces feeds the reader
 * from a writer thread through a SOCK_SEQPACKET socket pair, so each read returns exactly the
 * piece a test chose. ReadAll collects raw texts until the first failure. The cases cover cuts at
 * every offset, end of input against malformed text, which failures repeat on the next call, read
 * errors, a large string arriving through a pipe in small pieces under a time bound, the giving
 * back of a large buffer, and ParseFirst on text held in memory.
 */
#include "util/json_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace json {
namespace {

// A socket pair that keeps write boundaries: each read gets exactly one piece,
// so a test decides where the reader's input is cut.
class Pieces {
 public:
  // The writer thread sends each piece in order and then closes its end, so the reader sees end of
  // input only after the last piece.
  explicit Pieces(std::vector<std::string> pieces) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    // The pieces are moved into the thread, because the constructor's argument is gone by the time
    // the thread runs.
    writer_ = std::thread([this, pieces = std::move(pieces)] {
      for (const std::string& p : pieces) {
        // MSG_NOSIGNAL makes a send to a closed reader return an error instead of raising SIGPIPE,
        // so the loop stops rather than killing the test.
        if (send(fds_[1], p.data(), p.size(), MSG_NOSIGNAL) != ssize_t(p.size())) break;
      }
      // Closing the write end is what the reader takes as the end of input.
      close(fds_[1]);
    });
  }
  ~Pieces() {
    close(fds_[0]);  // lets the writer stop when the reader gave up early
    // The order matters: a writer blocked in send on a full buffer returns only once the read end
    // is closed, so joining first could wait forever.
    writer_.join();
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
  std::thread writer_;
};

// Raw texts of the values read until the first failure, then that failure's text.
std::vector<std::string> ReadAll(StreamReader& r) {
  std::vector<std::string> out;
  for (;;) {
    util::Result<const Document*> doc = r.Next();
    if (!doc.ok()) {
      // The first failure ends the list, so every result holds exactly one "error: " entry, and it
      // is last.
      out.push_back("error: " + doc.text());
      return out;
    }
    out.emplace_back((*doc)->root().raw());
  }
}

// The values are packed both with and without white space between them. "-0.5e+2" runs straight
// into '{', and the final 7 has nothing after it, so the reader must take the end of input as the
// end of that number.
const std::string kStream =
    "{\"a\":[1,\"x\\\"y\"]}[2, 3]\"s\\u00e9\"\t\r\n true null 12 -0.5e+2{\"b\":{}}7";
const std::vector<std::string> kValues = {"{\"a\":[1,\"x\\\"y\"]}",
                                          "[2, 3]",
                                          "\"s\\u00e9\"",
                                          "true",
                                          "null",
                                          "12",
                                          "-0.5e+2",
                                          "{\"b\":{}}",
                                          "7",
                                          "error: EOF"};

TEST(JsonStreamReader, ValuesWithOrWithoutWhiteSpaceBetween) {
  Pieces in({kStream});
  StreamReader r(in.fd());
  EXPECT_EQ(ReadAll(r), kValues);
  // A second Next after a clean end gives "EOF" again rather than some other failure.
  EXPECT_EQ(r.Next().text(), "EOF");
}

TEST(JsonStreamReader, EveryCutOfTheInputGivesTheSameValues) {
  // Each cut from 1 to size-1 gives two non-empty pieces, so a split lands inside every string,
  // escape, number and literal in turn.
  for (size_t cut = 1; cut < kStream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Pieces in({kStream.substr(0, cut), kStream.substr(cut)});
    StreamReader r(in.fd());
    EXPECT_EQ(ReadAll(r), kValues);
  }
  std::vector<std::string> bytes;
  // One byte per piece is the finest cut possible.
  for (char c : kStream) bytes.emplace_back(1, c);
  Pieces in(bytes);
  StreamReader r(in.fd());
  EXPECT_EQ(ReadAll(r), kValues);
}

TEST(JsonStreamReader, EndOfInputAndMalformedText) {
  struct Case {
    std::string stream;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"error: EOF"}},
      {" \n\t", {"error: EOF"}},
      {"123", {"123", "error: EOF"}},
      {"1 -", {"1", "error: unexpected EOF"}},
      {"{\"a\":", {"error: unexpected EOF"}},
      {"[1,2", {"error: unexpected EOF"}},
      {"\"abc\\", {"error: unexpected EOF"}},
      {"tru", {"error: unexpected EOF"}},
      {"1.", {"error: unexpected EOF"}},
      {"{\"a\":1}{\"a\" 2}{\"b\":3}",
       {"{\"a\":1}", "error: invalid character '2' after object key"}},
      {"[1,]", {"error: invalid character ']' looking for beginning of value"}},
      {"[1}", {"error: invalid character '}' after array element"}},
      {"\"a\x01\"", {"error: invalid character '\\x01' in string literal"}},
      {"tRue", {"error: invalid character 'R' in literal true (expecting 'r')"}},
      {"\"\\u12x4\"", {"error: invalid character 'x' in \\u hexadecimal character escape"}},
      {"1.e", {"error: invalid character 'e' after decimal point in numeric literal"}},
      // A number ends where a byte cannot continue it; the next value starts there.
      {"123abc", {"123", "error: invalid character 'a' looking for beginning of value"}},
      {"0[1]-2\"x\"", {"0", "[1]", "-2", "\"x\"", "error: EOF"}},
      {std::string(100000, '['), {"error: exceeded max depth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream.substr(0, 40));
    std::vector<std::string> pieces;
    // The text goes in three-byte pieces. An empty stream gives no pieces, so the writer only
    // closes its end. The 100000-byte case arrives in more than 33,000 reads.
    for (size_t i = 0; i < c.stream.size(); i += 3) pieces.push_back(c.stream.substr(i, 3));
    Pieces in(pieces);
    StreamReader r(in.fd());
    std::vector<std::string> got = ReadAll(r);
    EXPECT_EQ(got, c.want);
    // Failures inside a value stay; the end before a value does not stop anything.
    EXPECT_EQ("error: " + r.Next().text(), got.back());
    // A text in memory gives its first value, or the same failure, whatever follows.
    util::Result<Document> first = ParseFirst(c.stream);
    // ParseFirst must give the same first entry as the stream: for "1 -" that is "1", because what
    // follows the first value is never looked at.
    EXPECT_EQ(first.ok() ? std::string(first->root().raw()) : "error: " + first.text(),
              c.want.front());
  }
}

TEST(JsonParseFirst, ALargeValueIsReadInPlace) {
  // The 3 MiB string (3 << 20 = 3145728 bytes) is followed by an unfinished '{', which would fail
  // on its own; it is never reached.
  const std::string text = "\"" + std::string(3 << 20, 'q') + "\" trailing {";
  util::Result<Document> doc = ParseFirst(text);
  ASSERT_TRUE(doc.ok()) << doc.text();
  // The raw span points at the caller's text itself, so the value is read in place and not copied.
  EXPECT_EQ(doc->root().raw().data(), text.data());
  EXPECT_EQ(doc->root().str().size(), size_t{3 << 20});
}

TEST(JsonStreamReader, EofIsNotStickyButSyntaxErrorsAre) {
  // A temporary file is read through a second descriptor. A read at the file's end returns 0, yet
  // later writes become readable, which a pipe closed by its writer would not allow.
  char path[] = "/tmp/json_stream_test_XXXXXX";
  int wfd = mkstemp(path);
  ASSERT_GE(wfd, 0);
  int rfd = open(path, O_RDONLY);
  // Unlinking right away leaves both open descriptors working and leaves no file behind.
  unlink(path);
  StreamReader r(rfd);
  ASSERT_EQ(write(wfd, "1 ", 2), 2);
  EXPECT_EQ(r.Next().value()->root().raw(), "1");
  // The space ends the number 1; the next read is at the file's end, so Next reports "EOF".
  EXPECT_EQ(r.Next().text(), "EOF");
  ASSERT_EQ(write(wfd, "[2]", 3), 3);
  // Data written after an EOF is still read, so the end of input does not stick.
  EXPECT_EQ(r.Next().value()->root().raw(), "[2]");
  ASSERT_EQ(write(wfd, "]3", 2), 2);
  // ']' cannot begin a value. The repeated call gives the same text and never reaches the 3, so a
  // syntax error sticks.
  EXPECT_EQ(r.Next().text(), "invalid character ']' looking for beginning of value");
  EXPECT_EQ(r.Next().text(), "invalid character ']' looking for beginning of value");
  close(wfd);
  close(rfd);
}

TEST(JsonStreamReader, WrongMemberTypeFailsOnlyThatMessage) {
  Pieces in({"{\"cmd\":\"range\",\"offset\":1.5}\n{\"cmd\":\"range\",\"offset\":7}\n"});
  StreamReader r(in.fd());
  static constexpr std::string_view kFields[] = {"cmd", "offset"};
  std::vector<std::string> results;
  for (int i = 0; i < 2; ++i) {
    util::Result<const Document*> doc = r.Next();
    ASSERT_TRUE(doc.ok()) << doc.text();
    int64_t offset = 0;
    // FillRecord calls the lambda with the index of the matched name, and index 1 is "offset". The
    // field failure belongs to this one message, so the reader still yields the next one.
    util::Status st = FillRecord((*doc)->root(), kFields, [&](size_t f, const Value& v) {
      return f == 1 ? ReadInt64(v, "offset", &offset) : util::Status();
    });
    results.push_back(st.ok() ? std::to_string(offset) : st.text());
  }
  EXPECT_EQ(
      results,
      (std::vector<std::string>{
          "cannot read member \"offset\": expected a signed 64-bit integer, got number 1.5", "7"}));
  EXPECT_EQ(r.Next().text(), "EOF");
}

TEST(JsonStreamReader, ReadErrorsAreSticky) {
  // Reading a directory descriptor fails with EISDIR.
  int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  StreamReader r(dir);
  EXPECT_EQ(r.Next().text(), "read: is a directory");
  // The second call carries the same errno, so a read failure sticks.
  EXPECT_EQ(r.Next().error().sys_errno, EISDIR);
  close(dir);
}

// A 40 MB string written through a pipe in small pieces must be scanned once,
// not again from its start after every read. Each piece waits for the one
// before to be read, so that the reader reads some 40,000 times: scanning from
// the start each time would cover some 800 GB, minutes even on a fast machine.
TEST(JsonStreamReader, LargeValueInSmallPiecesThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const size_t kSize = 40 << 20;
  std::string body(kSize, 'a');
  // Every 4099 bytes two bytes are replaced, alternately by a two-byte escape and by a two-byte
  // UTF-8 character: i=0 gives é and i=4099 gives \n. The length stays kSize, and the scanner
  // meets escapes and non-ASCII bytes throughout.
  for (size_t i = 0; i + 2 < kSize; i += 4099)
    body.replace(i, 2, (i / 4099) % 2 ? "\\n" : "\xc3\xa9");
  const std::string stream = "{\"data\":\"" + body + "\",\"size\":1}\n{\"size\":2}";

  auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (size_t i = 0; i < stream.size(); i += 1000) {
      size_t n = std::min<size_t>(1000, stream.size() - i);
      ASSERT_EQ(write(fds[1], stream.data() + i, n), ssize_t(n));
      // The writer waits until the pipe holds no unread bytes, so each 1000-byte write reaches the
      // reader as a separate read.
      for (int unread = 1; unread > 0;) {
        ASSERT_EQ(ioctl(fds[1], FIONREAD, &unread), 0);
        if (unread > 0) std::this_thread::yield();
      }
    }
    close(fds[1]);
  });
  StreamReader r(fds[0]);
  util::Result<const Document*> first = r.Next();
  ASSERT_TRUE(first.ok()) << first.text();
  // The raw text includes the two quotes, hence kSize + 2.
  EXPECT_EQ((*first)->root().Find("data").raw().size(), kSize + 2);
  EXPECT_EQ((*first)->root().Find("size").raw(), "1");
  util::Result<const Document*> second = r.Next();
  ASSERT_TRUE(second.ok()) << second.text();
  EXPECT_EQ((*second)->root().raw(), "{\"size\":2}");
  EXPECT_EQ(r.Next().text(), "EOF");
  writer.join();
  close(fds[0]);
  // The bound is far above a single scan and far below scanning again from the start after every
  // read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// After a large value the buffer is given back, whether by Release or by the
// next call, and values already read behind the large one are kept.
TEST(JsonStreamReader, ValuesBehindALargeOneSurviveItsRelease) {
  const std::string big = "[\"" + std::string(5 << 20, 'b') + "\"]";
  const std::string stream = big + " {\"n\":1} [2] " + big + " 3";
  // Each pass reads the same stream, once leaving the buffer to be given back by the next call and
  // once calling Release after every value.
  for (bool release : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      // A single write of over 10 MB blocks until the reader drains the pipe, which is why it runs
      // on its own thread.
      ASSERT_EQ(write(fds[1], stream.data(), stream.size()), ssize_t(stream.size()));
      close(fds[1]);
    });
    StreamReader r(fds[0]);
    std::vector<std::string> got;
    for (;;) {
      util::Result<const Document*> doc = r.Next();
      if (!doc.ok()) {
        got.push_back(doc.text());
        break;
      }
      std::string_view raw = (*doc)->root().raw();
      // Large values are recorded as "big" plus whether they equal big, so a failing comparison
      // does not print megabytes.
      got.emplace_back(raw.size() > 100 ? "big" + std::to_string(raw == big) : std::string(raw));
      if (release) r.Release();
    }
    writer.join();
    close(fds[0]);
    EXPECT_EQ(got, (std::vector<std::string>{"big1", "{\"n\":1}", "[2]", "big1", "3", "EOF"}))
        << release;
  }
}

TEST(JsonLineWriter, WritesWholeLinesThatTheReaderTakesBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The empty message must still produce its own empty line, and the 1 MiB of '7' is one long
  // number.
  const std::vector<std::string> messages = {"{\"a\":1}", std::string(1 << 20, '7'), "\"x\"", ""};
  std::thread writer([&] {
    LineWriter w(fds[1]);
    for (const std::string& m : messages) EXPECT_TRUE(w.Write(m).ok());
    // A line sent in parts is one line; empty parts add nothing.
    EXPECT_TRUE(w.WritePart("[1,").ok());
    EXPECT_TRUE(w.WritePart("").ok());
    EXPECT_TRUE(w.WritePart(std::string(1 << 20, '2')).ok());
    // Write ends the line that the WritePart calls started.
    EXPECT_TRUE(w.Write(",3]").ok());
    close(fds[1]);
  });
  std::string all;
  char buf[65536];
  // Read returns 0 once the writer thread has closed its end.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, n);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(all, messages[0] + "\n" + messages[1] + "\n" + messages[2] + "\n\n[1," +
                     std::string(1 << 20, '2') + ",3]\n");
}

TEST(JsonLineWriter, BrokenPipeIsAnError) {
  // With SIGPIPE ignored, a write to a pipe with no reader fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The read end is closed before any write, so the first write has no reader.
  close(fds[0]);
  LineWriter w(fds[1]);
  util::Status st = w.Write("{}");
  EXPECT_EQ(st.text(), "write: broken pipe");
  EXPECT_EQ(st.error().sys_errno, EPIPE);
  close(fds[1]);
}

}  // namespace
}  // namespace json
