#include "util/json_stream.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "util/duration.h"
#include "util/endian.h"
#include "util/hex.h"
#include "util/json_bytes.h"
#include "util/syserr.h"

namespace json {

namespace {

constexpr size_t kMinRead = 64 * 1024;
// A buffer grown past this is given back once its value is done with.
constexpr size_t kKeepBytes = 1 << 20;

constexpr bool IsSpaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(unsigned char c) { return util::HexDigitValue(c) >= 0; }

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

// Finds where a value ends, a byte at a time but for string bodies, keeping its
// whole state here so that scanning resumes where the last buffer ended. It
// checks the grammar as it goes; the texts of errors come from the parser.
struct StreamReader::Scanner {
  enum class Step { kMore, kDone, kError };
  enum class State : uint8_t {
    kValue,         // a value must begin
    kValueOrClose,  // after '['
    kKeyOrClose,    // after '{'
    kKey,           // after ',' in an object
    kColon,         // after a key
    kAfter,         // after a value inside a container
    kString,
    kEscape,
    kHex,
    kMinus,
    kZero,  // number states from here on: the ones that may end the number
    kInt,
    kDot,
    kFrac,
    kExp,
    kExpSign,
    kExpDigits,
    kLiteral,
  };

  State state = State::kValue;
  bool in_key = false;
  int hex_left = 0;
  const char* literal = nullptr;  // rest of "true", "false" or "null"
  std::vector<bool> objects;      // open containers, true for objects

  void Reset() {
    state = State::kValue;
    in_key = false;
    objects.clear();
  }

  // A top-level number is the one value that only the end of input completes.
  bool CompleteAtEof() const {
    return objects.empty() && (state == State::kZero || state == State::kInt || state == State::kFrac ||
                               state == State::kExpDigits);
  }

  // Scans [*p, end). kDone leaves *p just past the value, kError on the bad
  // byte, kMore at end.
  Step Feed(const char** pp, const char* end) {
    const char* p = *pp;
    Step step = Run(p, end);
    *pp = p;
    return step;
  }

 private:
  // The value just ended: done at top level, else look for ',' or a close.
  bool EndValue() {
    if (objects.empty()) return true;
    state = State::kAfter;
    return false;
  }

  // `c` begins a value; false when it cannot.
  bool BeginValue(unsigned char c) {
    switch (c) {
      case '{':
      case '[':
        if (objects.size() >= static_cast<size_t>(kMaxDepth)) return false;
        objects.push_back(c == '{');
        state = c == '{' ? State::kKeyOrClose : State::kValueOrClose;
        return true;
      case '"':
        state = State::kString;
        in_key = false;
        return true;
      case '-': state = State::kMinus; return true;
      case '0': state = State::kZero; return true;
      case 't': literal = "rue"; state = State::kLiteral; return true;
      case 'f': literal = "alse"; state = State::kLiteral; return true;
      case 'n': literal = "ull"; state = State::kLiteral; return true;
      default:
        if (c >= '1' && c <= '9') {
          state = State::kInt;
          return true;
        }
        return false;
    }
  }

  // Skips the plain bytes of a string body.
  static const char* SkipPlain(const char* p, const char* end) {
    // Long runs (a row's base64) 32 bytes a round; the exact stop is found below.
    while (end - p >= 32) {
      uint64_t m = 0;
      for (int i = 0; i < 32; i += 8) {
        uint64_t w = util::LoadLE64(p + i);
        m |= bytes::EqualMask(w, '"') | bytes::EqualMask(w, '\\') | bytes::BelowMask(w, 0x20);
      }
      if (m != 0) break;
      p += 32;
    }
    while (end - p >= 8) {
      uint64_t w = util::LoadLE64(p);
      uint64_t m = bytes::EqualMask(w, '"') | bytes::EqualMask(w, '\\') | bytes::BelowMask(w, 0x20);
      if (m != 0) return p + bytes::FirstByte(m);
      p += 8;
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
  }

  Step Run(const char*& p, const char* end) {
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      switch (state) {
        case State::kValue:
          if (IsSpaceByte(c)) break;
          if (!BeginValue(c)) return Step::kError;
          break;
        case State::kValueOrClose:
          if (IsSpaceByte(c)) break;
          if (c == ']') {
            objects.pop_back();
            if (EndValue()) return ++p, Step::kDone;
            break;
          }
          if (!BeginValue(c)) return Step::kError;
          break;
        case State::kKeyOrClose:
        case State::kKey:
          if (IsSpaceByte(c)) break;
          if (c == '}' && state == State::kKeyOrClose) {
            objects.pop_back();
            if (EndValue()) return ++p, Step::kDone;
            break;
          }
          if (c != '"') return Step::kError;
          state = State::kString;
          in_key = true;
          break;
        case State::kColon:
          if (IsSpaceByte(c)) break;
          if (c != ':') return Step::kError;
          state = State::kValue;
          break;
        case State::kAfter:
          if (IsSpaceByte(c)) break;
          if (c == ',') {
            state = objects.back() ? State::kKey : State::kValue;
            break;
          }
          if (c != (objects.back() ? '}' : ']')) return Step::kError;
          objects.pop_back();
          if (EndValue()) return ++p, Step::kDone;
          break;
        case State::kString:
          p = SkipPlain(p, end);
          if (p == end) return Step::kMore;
          c = static_cast<unsigned char>(*p);
          if (c == '\\') {
            state = State::kEscape;
          } else if (c == '"') {
            if (in_key) {
              in_key = false;
              state = State::kColon;
            } else if (EndValue()) {
              return ++p, Step::kDone;
            }
          } else {
            return Step::kError;
          }
          break;
        case State::kEscape:
          if (c == 'u') {
            state = State::kHex;
            hex_left = 4;
          } else if (std::strchr("\"\\/bfnrt", c) != nullptr && c != 0) {
            state = State::kString;
          } else {
            return Step::kError;
          }
          break;
        case State::kHex:
          if (!IsHex(c)) return Step::kError;
          if (--hex_left == 0) state = State::kString;
          break;
        case State::kMinus:
          if (c == '0') {
            state = State::kZero;
          } else if (c >= '1' && c <= '9') {
            state = State::kInt;
          } else {
            return Step::kError;
          }
          break;
        case State::kInt:
          if (IsDigit(c)) break;
          [[fallthrough]];
        case State::kZero:
          if (c == '.') {
            state = State::kDot;
            break;
          }
          [[fallthrough]];
        case State::kFrac:
          if (state == State::kFrac && IsDigit(c)) break;
          if (c == 'e' || c == 'E') {
            state = State::kExp;
            break;
          }
          [[fallthrough]];
        case State::kExpDigits:
          if (state == State::kExpDigits && IsDigit(c)) break;
          // The number ended before c, which belongs to what follows.
          if (EndValue()) return Step::kDone;
          continue;
        case State::kDot:
          if (!IsDigit(c)) return Step::kError;
          state = State::kFrac;
          break;
        case State::kExp:
          if (c == '+' || c == '-') {
            state = State::kExpSign;
            break;
          }
          [[fallthrough]];
        case State::kExpSign:
          if (!IsDigit(c)) return Step::kError;
          state = State::kExpDigits;
          break;
        case State::kLiteral:
          if (c != static_cast<unsigned char>(*literal)) return Step::kError;
          if (*++literal == '\0' && EndValue()) return ++p, Step::kDone;
          break;
      }
      ++p;
    }
    return Step::kMore;
  }
};

StreamReader::StreamReader(int fd) : fd_(fd), scanner_(std::make_unique<Scanner>()) {}

// Never written through: Fill and Release leave a text's bytes where they are.
StreamReader::StreamReader(std::string_view text)
    : fd_(-1), buf_(const_cast<char*>(text.data())), end_(text.size()), scanner_(std::make_unique<Scanner>()) {}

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
        timed_out_ = true;
        return Fail(util::Error{"read: " + WaitText(idle_limit_)});
      }
      continue;
    }
    if (errno != EINTR) return Fail(util::SysError("read", "", errno));
  }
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

  scanner_->Reset();
  for (;;) {
    const char* p = buf_ + pos;
    Scanner::Step step = scanner_->Feed(&p, buf_ + end_);
    pos = static_cast<size_t>(p - buf_);
    if (step == Scanner::Step::kDone) break;
    if (step == Scanner::Step::kError) {
      // The bytes up to the bad one make the parser name the same fault.
      util::Result<Document> bad = Document::Parse(Text(start_, pos + 1));
      return Fail(bad.ok() ? util::Error{"invalid JSON"} : bad.error());
    }
    util::Result<size_t> n = Fill(&pos);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      if (scanner_->CompleteAtEof()) break;
      return Fail(util::Error{"unexpected EOF"});
    }
  }

  util::Result<Document> doc = Document::Parse(Text(start_, pos));
  start_ = pos;
  if (!doc.ok()) return Fail(doc.error());
  doc_.emplace(std::move(doc).value());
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
