#include "util/json_stream.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "util/duration.h"
#include "util/fd.h"
#include "util/hugepages.h"
#include "util/json_tape.h"
#include "util/syserr.h"

namespace json {

namespace {

constexpr size_t kMinRead = size_t{64} * 1024;
// A buffer grown past this is given back once its value is done with.
constexpr size_t kKeepBytes = 1 << 20;
// Bytes of a value's text that its first node array is sized for: what is
// buffered may be many small messages; a large value's nodes grow as it arrives.
constexpr size_t kFirstNodesHint = 4096;

constexpr bool IsSpaceByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Waits until `fd` is ready for `events`; false when `limit` passed first.
// Negative: no limit. A failed poll is not waited out: the read or write that
// follows names the fault.
bool WaitReady(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  const auto deadline = limit.count() < 0
                            ? std::chrono::steady_clock::time_point::max()
                            : util::SaturatingAdd(std::chrono::steady_clock::now(), limit);
  return util::PollUntil({&p, 1}, deadline) != 0;
}

std::string WaitText(std::chrono::milliseconds limit) {
  return fmt::format("no progress for {}", util::FormatDuration(limit));
}

// Writes all of v[0, count), waiting while a non-blocking descriptor is full.
util::Status WriteWaiting(int fd, iovec* v, int count, std::chrono::milliseconds limit) {
  std::span<iovec> pending(v, static_cast<size_t>(count));
  for (;;) {
    const int err = util::WriteVector(fd, &pending);
    if (err == 0) return {};
    if (err != EAGAIN && err != EWOULDBLOCK) return util::SysError("write", "", err);
    if (!WaitReady(fd, POLLOUT, limit)) return util::Error{"write: " + WaitText(limit)};
  }
}

}  // namespace

StreamReader::StreamReader(int fd) : fd_(fd) {}

// Never written through: Fill and Release leave a text's bytes where they are.
StreamReader::StreamReader(std::string_view text)
    : fd_(-1), buf_(const_cast<char*>(text.data())), end_(text.size()) {}

StreamReader::~StreamReader() = default;

void StreamReader::Release() {
  doc_.reset();
  if (fd_ < 0 || cap_ <= kKeepBytes) return;
  const size_t unread = end_ - start_;
  std::memmove(buf_, buf_ + start_, unread);
  start_ = 0;
  end_ = unread;
  const size_t cap = std::max(unread, kMinRead);
  owned_.Resize(cap);
  buf_ = owned_.data();
  cap_ = cap;
}

util::Error StreamReader::Fail(util::Error e) {
  failed_ = true;
  sticky_ = e;
  return e;
}

util::Result<size_t> StreamReader::Fill(size_t* pos) {
  if (fd_ < 0) return size_t{0};
  if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    *pos -= start_;
    start_ = 0;
  }
  if (cap_ - end_ < kMinRead) {
    const size_t cap = std::max(cap_ * 2, end_ + kMinRead);
    owned_.Resize(cap);
    buf_ = owned_.data();
    cap_ = cap;
  }
  for (;;) {
    const ssize_t r = util::RetryOnEintr([&] { return ::read(fd_, buf_ + end_, cap_ - end_); });
    if (r >= 0) {
      end_ += static_cast<size_t>(r);
      return static_cast<size_t>(r);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(util::SysError("read", "", errno));
    if (!WaitReady(fd_, POLLIN, idle_limit_)) {
      if (still_working_ && still_working_()) continue;
      timed_out_ = true;
      return Fail(util::Error{"read: " + WaitText(idle_limit_)});
    }
  }
}

void StreamReader::Unread(std::string_view bytes) {
  doc_.reset();
  // Over a text in memory the bytes are the caller's and are not written.
  if (fd_ >= 0 && bytes.size() <= start_) {
    start_ -= bytes.size();
    std::memcpy(buf_ + start_, bytes.data(), bytes.size());
    return;
  }
  const size_t unread = end_ - start_;
  if (fd_ < 0 || cap_ < bytes.size() + unread) {
    const size_t cap = bytes.size() + unread + kMinRead;
    hugepages::Buffer grown(cap);
    std::memcpy(grown.data() + bytes.size(), buf_ + start_, unread);
    owned_ = std::move(grown);
    buf_ = owned_.data();
    cap_ = cap;
  } else {
    std::memmove(buf_ + bytes.size(), buf_ + start_, unread);
  }
  std::memcpy(buf_, bytes.data(), bytes.size());
  start_ = 0;
  end_ = bytes.size() + unread;
}

util::Result<bool> StreamReader::ReadMore() {
  if (failed_) return sticky_;
  doc_.reset();
  size_t pos = start_;
  util::Result<size_t> n = Fill(&pos);
  if (!n.ok()) return n.error();
  return *n > 0;
}

util::Result<const Document*> StreamReader::Next() {
  if (failed_) return sticky_;
  Release();

  size_t pos = start_;
  for (;;) {
    while (pos < end_ && IsSpaceByte(static_cast<unsigned char>(buf_[pos]))) ++pos;
    if (pos < end_) break;
    start_ = pos;
    util::Result<size_t> n = Fill(&pos);
    if (!n.ok()) return n.error();
    if (*n == 0) return util::Error{"EOF"};
  }
  start_ = pos;

  // The value is scanned as it arrives, by the parser itself: each byte once.
  json::TapeBuilder builder(json::TapeBuilder::Until::kFirstValue,
                            std::min(end_ - start_, kFirstNodesHint));
  for (;;) {
    util::Result<bool> done = builder.Feed(Text(start_, end_), false);
    if (!done.ok()) return Fail(done.error());
    if (*done) break;
    util::Result<size_t> n = Fill(&pos);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      // Only the end of input completes a top-level number.
      done = builder.Feed(Text(start_, end_), true);
      if (!done.ok())
        return Fail(builder.EndedEarly() ? util::Error{"unexpected EOF"} : done.error());
      break;
    }
  }

  const std::string_view text = Text(start_, start_ + builder.end());
  start_ += builder.end();
  doc_.emplace(builder.Take(text));
  return &*doc_;
}

util::Result<Document> ParseFirst(std::string_view text) {
  StreamReader reader(text);
  util::Result<const Document*> doc = reader.Next();
  if (!doc.ok()) return doc.error();
  return std::move(*reader.doc_);
}

util::Status LineWriter::Write(std::string_view compact_json) {
  static char newline = '\n';
  iovec iov[2] = {{const_cast<char*>(compact_json.data()), compact_json.size()}, {&newline, 1}};
  return WriteWaiting(fd_, iov, 2, idle_limit_);
}

util::Status LineWriter::WritePart(std::string_view part) {
  iovec iov[1] = {{const_cast<char*>(part.data()), part.size()}};
  return WriteWaiting(fd_, iov, 1, idle_limit_);
}

}  // namespace json
