/*
 * Parses a range reply off a json::StreamReader a piece at a time. read drives step over whatever
 * the stream has buffered; step is a state machine (name, colon, value, after-member) whose state
 * persists between calls, so read can be called again until done. The text of "data" goes through
 * a base64 stream decoder straight into the caller's buffer, with plain runs found by EndOfRun;
 * every other member value is gathered into other_ and parsed whole by takeOther. In kDocument
 * use, skeleton_ collects the reply minus the text of "data", so a syntax fault can be re-parsed
 * to get the parser's wording. A reply that does not begin with '{' is handed to readWhole
 * instead.
 */
#include "drivers/driverlib/range_reply_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The vector path is built only for x86-64 with GCC or Clang, whose builtins and target attribute
// it relies on.
#define QUORVANE_RUN_AVX2 1
#endif

#include "util/json.h"

namespace driverlib {
namespace {

// Member values other than "data"'s text are a number or a short text; this
// bounds what a broken driver can make the host hold.
constexpr size_t kMaxOtherValue = 1 << 20;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Folds only ASCII letters, so "DATA" and "Data" both match "data", while any other byte must
// match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scalar search; it also finishes the last 0–31 bytes left over by the vector loop.
const char* EndOfRunBytes(const char* p, const char* end, bool controls) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || (controls && c < 0x20)) return p;
  }
  return end;
}

#ifdef QUORVANE_RUN_AVX2
// Evaluated once at static initialization, so one binary runs on processors both with and without
// AVX2.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) const char* EndOfRunAvx2(const char* p, const char* end,
                                                         bool controls) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i slash = _mm256_set1_epi8('\\');
  // A byte is below 0x20 where its unsigned minimum with 0x1f is itself.
  const __m256i top = _mm256_set1_epi8(0x1f);
  // All ones or all zeros: it masks the control-byte test on or off without a branch.
  const __m256i keep = _mm256_set1_epi8(controls ? -1 : 0);
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // For 0x0a, min(0x0a, 0x1f) is 0x0a, equal to itself, so it counts as a hit; for 0x41 the
    // minimum is 0x1f, so it does not.
    const __m256i low = _mm256_and_si256(keep, _mm256_cmpeq_epi8(_mm256_min_epu8(v, top), v));
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, slash)), low);
    // movemask gives one bit per byte, the lowest bit for the first byte, so ctz is the offset of
    // the first hit.
    if (const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hit)); mask != 0)
      return p + __builtin_ctz(mask);
    p += 32;
  }
  // Stopping while at least 32 bytes remain keeps each unaligned load inside [p, end).
  return EndOfRunBytes(p, end, controls);
}
#endif

// Where a plain run of "data" ends: the first quote or backslash in [p, end),
// or with `controls` the first byte below 0x20 too; `end` when there is none.
// Vector compares where the processor has them: the run is most of a document.
const char* EndOfRun(const char* p, const char* end, bool controls) {
#ifdef QUORVANE_RUN_AVX2
  if (kHaveAvx2) return EndOfRunAvx2(p, end, controls);
#endif
  return EndOfRunBytes(p, end, controls);
}

}  // namespace

util::Error RangeReplyReader::syntax(std::string_view what, std::string_view buf, size_t at,
                                     std::string_view escape) {
  // kForward fails the stream with the reader's own words; kDocument rebuilds the text up to the
  // bad byte and lets the parser word the fault.
  if (use_ == Use::kForward)
    return in_.Poison(util::Error{"invalid JSON in a range reply: " + std::string(what)});
  // The parser names the first fault of the text up to the bad byte; the text
  // of "data" left out in front of it holds none.
  if (kept_ != std::string_view::npos) skeleton_.append(buf.substr(kept_, at - kept_));
  skeleton_.append(escape);
  // `at` can equal buf.size(), as when a value reaches the length limit on the buffer's last byte;
  // then there is no byte to add.
  if (at < buf.size()) skeleton_.push_back(buf[at]);
  return parserFault();
}

util::Error RangeReplyReader::parserFault() {
  util::Result<json::Document> doc = json::Document::Parse(skeleton_);
  // Poison leaves the stream failed; if the skeleton happens to parse, only a generic message is
  // left to give.
  return in_.Poison(doc.ok() ? util::Error{"invalid JSON"} : doc.error());
}

void RangeReplyReader::keep(std::string_view buf, size_t to) {
  // Nothing is kept in kForward, or while inside "data" (kept_ is npos); moving kept_ forward
  // stops the same span from being appended twice.
  if (use_ != Use::kDocument || kept_ == std::string_view::npos) return;
  skeleton_.append(buf.substr(kept_, to - kept_));
  kept_ = to;
}

void RangeReplyReader::feed(std::string_view text, hugepages::Bytes* out) {
  // Counted before the error check, so dataEmpty reflects the text as written even after decoding
  // has failed and stopped feeding.
  dataChars_ += text.size();
  if (!decodeError_.ok()) return;
  util::Status st = decoder_.Feed(text, out);
  if (!st.ok()) decodeError_ = st;
}

util::Status RangeReplyReader::read(hugepages::Bytes* out, size_t want) {
  // Saturates instead of overflowing: with 10 bytes in *out and want of SIZE_MAX, goal_ is
  // SIZE_MAX and read runs until the reply is done.
  goal_ = want > SIZE_MAX - out->size() ? SIZE_MAX : out->size() + want;
  while (!done() && out->size() < goal_) {
    // The start is handled here, not in step, so a reply that is not an object can be left
    // unconsumed for readWhole to take through Next.
    if (state_ == State::kStart) {
      std::string_view buf = in_.Buffered();
      size_t i = 0;
      while (i < buf.size() && IsSpace(buf[i])) ++i;
      in_.Consume(i);
      if (i < buf.size()) {
        if (buf[i] != '{') return readWhole();
        in_.Consume(1);
        if (use_ == Use::kDocument) skeleton_ = "{";
        state_ = State::kKeyOrEnd;
        continue;
      }
      util::Result<bool> more = in_.ReadMore();
      if (!more.ok()) return more.status();
      // Running out of input before any reply begins is a plain "EOF" and does not poison the
      // stream, unlike an end partway through a reply.
      if (!*more) return util::Error{"EOF"};
      continue;
    }
    size_t used = 0;
    bool needMore = false;
    util::Status st = step(in_.Buffered(), &used, &needMore, out);
    in_.Consume(used);
    if (!st.ok()) return st;
    if (done()) break;
    // used == 0 means step could not advance on what is buffered, so more input is needed.
    if (needMore || used == 0) {
      util::Result<bool> more = in_.ReadMore();
      if (!more.ok()) return more.status();
      if (!*more) return in_.Poison(util::Error{"unexpected EOF"});
    }
  }
  return util::Status::Ok();
}

util::Status RangeReplyReader::readWhole() {
  util::Result<const json::Document*> doc = in_.Next();
  if (!doc.ok()) return doc.status();
  static constexpr std::array<std::string_view, 5> kFields = {"data", "size", "error", "version",
                                                              "total"};
  std::string data;
  // The indices follow kFields' order; any "data" read here goes to a local and never reaches the
  // caller's buffer.
  memberError_ = json::FillRecord((*doc)->root(), kFields, [&](size_t f, const json::Value& m) {
    if (f == 0) return json::ReadString(m, "data", &data);
    if (f == 1) return json::ReadInt64(m, "size", &size_);
    if (f == 2) return json::ReadString(m, "error", &driverError_);
    if (f == 3) return json::ReadString(m, "version", &version_);
    return json::ReadInt64(m, "total", &total_);
  });
  state_ = State::kDone;
  return util::Status::Ok();  // only null or a wrong type gets here: no bytes either way
}

util::Status RangeReplyReader::takeOther(std::string_view buf, size_t at) {
  util::Result<json::Document> doc = json::Document::Parse(other_);
  // other_ holds a complete value; if it does not parse, kForward fails with the parser's words
  // and kDocument adds the value and its end byte to the skeleton first.
  if (!doc.ok()) {
    if (use_ == Use::kForward) return in_.Poison(doc.error());
    keep(buf, at);
    return syntax({}, buf, at);  // the value, then the byte that ended it
  }
  const json::Value v = doc->root();
  util::Status st;
  switch (member_) {
    case Member::kData:
      // A null "data" gives no bytes; any other non-string value is read only to get the wording
      // of the type error.
      if (!v.is_null()) {
        std::string unused;
        st = json::ReadString(v, "data", &unused);  // the type error
      }
      break;
    case Member::kSize: st = json::ReadInt64(v, "size", &size_); break;
    case Member::kError: st = json::ReadString(v, "error", &driverError_); break;
    case Member::kVersion: st = json::ReadString(v, "version", &version_); break;
    case Member::kTotal: st = json::ReadInt64(v, "total", &total_); break;
    case Member::kOther: break;
  }
  // Only the first wrong-typed member is kept.
  if (!st.ok() && memberError_.ok()) memberError_ = st;
  other_.clear();
  return util::Status::Ok();
}

util::Status RangeReplyReader::step(std::string_view buf, size_t* used, bool* needMore,
                                    hugepages::Bytes* out) {
  size_t i = 0;
  // kept_ is an offset in this call's buffer, so it restarts at 0; npos when resuming inside
  // "data", whose text never goes to the skeleton.
  kept_ = state_ == State::kData ? std::string_view::npos : 0;
  auto skipSpace = [&] {
    while (i < buf.size() && IsSpace(buf[i])) ++i;
    return i < buf.size();
  };
  while (i < buf.size()) {
    switch (state_) {
      case State::kStart:
      case State::kDone:
        *used = i;
        keep(buf, i);
        return util::Status::Ok();
      case State::kKeyOrEnd:
      case State::kKey:
        if (!skipSpace()) break;
        // '}' is allowed only right after '{'; after a comma (kKey) a member name must follow.
        if (buf[i] == '}' && state_ == State::kKeyOrEnd) {
          ++i;
          state_ = State::kDone;
          *used = i;
          keep(buf, i);
          return util::Status::Ok();
        }
        if (buf[i] != '"') return syntax("expected a member name", buf, i);
        ++i;
        key_.clear();
        keyEscape_ = false;
        state_ = State::kKeyText;
        break;
      // keyEscape_ carries a pending escape across buffers; key_ holds the backslash and the
      // escaped character as written, but not the closing quote.
      case State::kKeyText: {
        while (i < buf.size()) {
          const char c = buf[i++];
          if (keyEscape_) {
            keyEscape_ = false;
          } else if (c == '\\') {
            keyEscape_ = true;
          } else if (c == '"') {
            state_ = State::kColon;
            break;
          }
          key_.push_back(c);
          if (key_.size() > kMaxOtherValue) return syntax("member name too long", buf, i);
        }
        if (state_ != State::kColon) break;
        std::string name = key_;
        if (name.find('\\') != std::string::npos) {
          const std::string quoted = "\"" + key_ + "\"";  // the document points into it
          util::Result<json::Document> d = json::Document::Parse(quoted);
          if (!d.ok()) {
            if (use_ == Use::kForward) return in_.Poison(d.error());
            keep(buf, i);
            return parserFault();
          }
          name = d->root().str();
        }
        member_ = Member::kOther;
        if (EqualsIgnoringCase(name, "data")) member_ = Member::kData;
        if (EqualsIgnoringCase(name, "size")) member_ = Member::kSize;
        if (EqualsIgnoringCase(name, "error")) member_ = Member::kError;
        if (EqualsIgnoringCase(name, "version")) member_ = Member::kVersion;
        if (EqualsIgnoringCase(name, "total")) member_ = Member::kTotal;
        break;
      }
      case State::kColon:
        if (!skipSpace()) break;
        if (buf[i] != ':') return syntax("expected ':' after a member name", buf, i);
        ++i;
        state_ = State::kValue;
        break;
      case State::kValue:
        if (!skipSpace()) break;
        // Only a string "data" is streamed; a null, number or other value takes the general path
        // and is checked in takeOther.
        if (member_ == Member::kData && buf[i] == '"') {
          ++i;
          if (use_ == Use::kDocument) {
            keep(buf, i);
            kept_ = std::string_view::npos;
            // The later "data" counts, as for every other member.
            if (dataSeen_) out->resize(data_);
            data_ = out->size();
            decoder_ = base64::StreamDecoder();
            decodeError_ = util::Status();
            dataChars_ = 0;
          } else if (dataSeen_ && decodeError_.ok()) {
            // A second "data" would replace bytes that may have gone out already.
            decodeError_ = util::Error{"a range reply with two \"data\" members"};
          }
          dataSeen_ = true;
          state_ = State::kData;
          break;
        }
        // depth_ counts nesting so that commas and brackets inside an array or object value do not
        // end it.
        other_.clear();
        depth_ = 0;
        inString_ = escape_ = false;
        state_ = State::kOther;
        break;
      case State::kData: {
        // Plain runs are decoded in place; an escape (the writer escapes
        // nothing of the alphabet, but "=" may come as \u003d) one at a time.
        const char* p = buf.data() + i;
        const char* end = buf.data() + buf.size();
        // A raw control byte would be a JSON fault; the decoder refuses every
        // one but CR and LF, which base64 allows, so only the two ends matter here.
        const char* stop = EndOfRun(p, end, use_ == Use::kDocument);
        if (stop != end && static_cast<unsigned char>(*stop) < 0x20) {
          return syntax({}, buf, static_cast<size_t>(stop - buf.data()));
        }
        if (stop > p) feed(std::string_view(p, static_cast<size_t>(stop - p)), out);
        i = static_cast<size_t>(stop - buf.data());
        if (i == buf.size()) break;
        const char c = buf[i];
        if (c == '"') {
          // kept_ restarts at the closing quote, so the skeleton reads "data":"" with the text
          // between the quotes left out.
          if (use_ == Use::kDocument) kept_ = i;
          ++i;
          if (decodeError_.ok()) {
            // Finish flushes any trailing partial base64 group.
            util::Status st = decoder_.Finish(out);
            if (!st.ok()) decodeError_ = st;
          }
          state_ = State::kAfter;
          break;
        }
        if (buf.size() - i < 2 || (buf[i + 1] == 'u' && buf.size() - i < 6)) {
          *used = i;
          *needMore = true;
          keep(buf, i);
          return util::Status::Ok();
        }
        char plain = 0;
        size_t len = 2;
        switch (buf[i + 1]) {
          case '"': plain = '"'; break;
          case '\\': plain = '\\'; break;
          case '/': plain = '/'; break;
          case 'b': plain = '\b'; break;
          case 'f': plain = '\f'; break;
          case 'n': plain = '\n'; break;
          case 'r': plain = '\r'; break;
          case 't': plain = '\t'; break;
          case 'u': {
            int cp = 0;
            for (int k = 2; k < 6; ++k) {
              const int h = HexValue(buf[i + static_cast<size_t>(k)]);
              if (h < 0)
                return syntax("bad \\u escape", buf, i + static_cast<size_t>(k),
                              buf.substr(i, static_cast<size_t>(k)));
              cp = cp * 16 + h;
            }
            // Nothing beyond ASCII belongs to the alphabet: any such byte fails the decoding there.
            plain = cp < 0x80 ? static_cast<char>(cp) : '\xff';
            len = 6;
            break;
          }
          default: return syntax("bad escape", buf, i + 1, "\\");
        }
        feed(std::string_view(&plain, 1), out);
        i += len;
        break;
      }
      case State::kOther:
        // Quotes are tracked so that braces and commas inside strings are not counted; the byte
        // that ends the value at depth 0 is left for kAfter.
        while (i < buf.size()) {
          const char c = buf[i];
          if (inString_) {
            if (escape_) {
              escape_ = false;
            } else if (c == '\\') {
              escape_ = true;
            } else if (c == '"') {
              inString_ = false;
            }
          } else if (c == '"') {
            inString_ = true;
          } else if (c == '{' || c == '[') {
            ++depth_;
          } else if (c == '}' || c == ']' || c == ',') {
            if (depth_ == 0) {
              util::Status st = takeOther(buf, i);
              if (!st.ok()) return st;
              state_ = State::kAfter;
              break;
            }
            // A comma at depth above 0 only separates elements and leaves the depth unchanged.
            if (c != ',') --depth_;
          }
          other_.push_back(c);
          ++i;
          if (other_.size() > kMaxOtherValue) return syntax("member value too long", buf, i);
        }
        break;
      case State::kAfter:
        if (!skipSpace()) break;
        if (buf[i] == ',') {
          ++i;
          state_ = State::kKey;
          break;
        }
        if (buf[i] != '}') return syntax("expected ',' or '}' after a member", buf, i);
        ++i;
        state_ = State::kDone;
        *used = i;
        keep(buf, i);
        return util::Status::Ok();
    }
    // Returns as soon as the goal is met inside "data", so the caller can pass the bytes on before
    // more is decoded.
    if (state_ == State::kData && out->size() >= goal_) break;  // let the caller pass it on
  }
  *used = i;
  keep(buf, i);
  return util::Status::Ok();
}

}  // namespace driverlib
