#include "util/json_stream.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/duration.h"
#include "util/hugepages.h"
#include "util/json_tape.h"
#include "util/syserr.h"

namespace json {

namespace {

constexpr size_t kMinRead = 64 * 1024;
// A buffer grown past this is given back once its value is done with.
constexpr size_t kKeepBytes = 1 << 20;
// Bytes of a value's text that its first node array is sized for: what is
// buffered may be many small messages; a large value's nodes grow as it arrives.
constexpr size_t kFirstNodesHint = 4096;

constexpr bool IsSpaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Waits until `fd` is ready for `events`; false when `limit` passed first.
bool WaitReady(int fd, short events, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    // Rounded up, so that a wait never ends just before its limit.
    int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // let the read or write name the fault
  }
}

std::string WaitText(std::chrono::milliseconds limit) {
  return fmt::format("no progress for {}", util::FormatDuration(limit));
}

// Writes all of v[0, count), resuming after partial writes.
util::Status WriteAll(int fd, iovec* v, int count, std::chrono::milliseconds limit) {
  while (count > 0 && v->iov_len == 0) ++v, --count;
  while (count > 0) {
    ssize_t r = ::writev(fd, v, count);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (limit.count() >= 0 && !WaitReady(fd, POLLOUT, limit)) {
          return util::Error{"write: " + WaitText(limit)};
        }
        if (limit.count() < 0) WaitReady(fd, POLLOUT, std::chrono::hours(24 * 365));
        continue;
      }
      return util::SysError("write", "", errno);
    }
    auto done = static_cast<size_t>(r);
    while (count > 0 && done >= v->iov_len) {
      done -= v->iov_len;
      ++v;
      --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + done;
      v->iov_len -= done;
    }
  }
  return {};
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
    ssize_t r = ::read(fd_, buf_ + end_, cap_ - end_);
    if (r >= 0) {
      end_ += static_cast<size_t>(r);
      return static_cast<size_t>(r);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (idle_limit_.count() < 0) {
        WaitReady(fd_, POLLIN, std::chrono::hours(24 * 365));
      } else if (!WaitReady(fd_, POLLIN, idle_limit_)) {
        if (still_working_ && still_working_()) continue;
        timed_out_ = true;
        return Fail(util::Error{"read: " + WaitText(idle_limit_)});
      }
      continue;
    }
    if (errno != EINTR) return Fail(util::SysError("read", "", errno));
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
  json::TapeBuilder builder(json::TapeBuilder::Until::kFirstValue, std::min(end_ - start_, kFirstNodesHint));
  for (;;) {
    util::Result<bool> done = builder.Feed(Text(start_, end_), false);
    if (!done.ok()) return Fail(done.error());
    if (*done) break;
    util::Result<size_t> n = Fill(&pos);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      // Only the end of input completes a top-level number.
      done = builder.Feed(Text(start_, end_), true);
      if (!done.ok()) return Fail(builder.EndedEarly() ? util::Error{"unexpected EOF"} : done.error());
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
  return WriteAll(fd_, iov, 2, idle_limit_);
}

util::Status LineWriter::WritePart(std::string_view part) {
  iovec iov[1] = {{const_cast<char*>(part.data()), part.size()}};
  return WriteAll(fd_, iov, 1, idle_limit_);
}

}  // namespace json
