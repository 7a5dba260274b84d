#include "host/listing_reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace host {
namespace {

// A position in the reader's unread bytes. Nothing is consumed between two
// commits, so positions stay valid when more bytes are read, though the bytes
// themselves may move.
class Cursor {
 public:
  explicit Cursor(json::StreamReader& in) : in_(in) {}

  size_t pos() const { return pos_; }
  // Consumes everything before the position.
  void commit() {
    in_.Consume(pos_);
    pos_ = 0;
  }
  std::string_view text(size_t from, size_t n) const { return in_.Buffered().substr(from, n); }

  // At least n bytes buffered from the position on; false at the stream's end
  // or on a read failure, which the general reader then reports.
  bool have(size_t n) {
    while (in_.Buffered().size() - pos_ < n) {
      util::Result<bool> more = in_.ReadMore();
      if (!more.ok() || !*more) return false;
    }
    return true;
  }

  bool skipSpace() {
    for (;;) {
      if (!have(1)) return false;
      const char c = in_.Buffered()[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
      ++pos_;
    }
  }

  bool literal(std::string_view lit) {
    if (!have(lit.size()) || in_.Buffered().substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }

  bool next(char* c) {
    if (!have(1)) return false;
    *c = in_.Buffered()[pos_++];
    return true;
  }

  // A text without escapes after its opening quote; its bytes are at
  // [*from, *from + *n) once the closing quote has been passed.
  bool text(size_t* from, size_t* n) {
    *from = pos_;
    for (;;) {
      std::string_view b = in_.Buffered();
      const auto* p = reinterpret_cast<const unsigned char*>(b.data());
      size_t i = pos_;
      const size_t end = b.size();
      bool refill = false;
      while (i < end) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
          ++i;
          continue;
        }
        if (c == '"') {
          *n = i - *from;
          pos_ = i + 1;
          return true;
        }
        if (c < 0x80) return false;  // an escape or a control byte
        // A whole sequence must be in view; a complete listing always has
        // more than four bytes after any byte of a name.
        if (end - i < 4) {
          refill = true;
          break;
        }
        const size_t len = util::Utf8SeqLen(p + i, p + end);
        if (len == 0) return false;
        i += len;
      }
      pos_ = i;
      if (!have(refill ? 4 : 1)) return false;
    }
  }

  // A whole row after its "{", when all of it is already buffered and its
  // texts and size are plain: ASCII or valid UTF-8 names, at most 18 digits.
  // *verbatim tells whether the name is written out as it is. Reads nothing
  // and moves nothing; on false the position is where it was, and the
  // byte-by-byte path below decides.
  bool plainRow(std::string_view* name, bool* verbatim, std::string_view* kind, int64_t* size) {
    const std::string_view b = in_.Buffered();
    const char* p = b.data() + pos_;
    const char* const end = b.data() + b.size();
    bool kindVerbatim;
    if (!prefix(p, end, "\"name\":\"") || !plainText(p, end, name, verbatim) ||
        !prefix(p, end, ",\"kind\":\"") || !plainText(p, end, kind, &kindVerbatim) ||
        !prefix(p, end, ",\"size\":") || p == end) {
      return false;
    }
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    const size_t n = static_cast<size_t>(p - digits);
    if (n == 0 || n > 18 || (n > 1 && *digits == '0') || p == end || *p != '}') return false;
    *size = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    pos_ = static_cast<size_t>(p + 1 - b.data());
    return true;
  }

  // An integer literal within the signed 64-bit range.
  bool integer(int64_t* out) {
    char c;
    if (!next(&c)) return false;
    const bool negative = c == '-';
    if (negative && !next(&c)) return false;
    if (c < '0' || c > '9') return false;

    uint64_t v = static_cast<uint64_t>(c - '0');
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    const bool zero = v == 0;
    for (;;) {
      if (!have(1)) return false;
      c = in_.Buffered()[pos_];
      if (c < '0' || c > '9') break;
      if (zero) return false;  // a leading zero
      const uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (limit - d) / 10) return false;
      v = v * 10 + d;
      ++pos_;
    }
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
  }

 private:
  // Steps *p over `lit` when the bytes there are exactly it.
  template <size_t N>
  static bool prefix(const char*& p, const char* end, const char (&lit)[N]) {
    constexpr size_t n = N - 1;
    // A comparison of known length is made inline.
    if (static_cast<size_t>(end - p) < n || std::memcmp(p, lit, n) != 0) return false;
    p += n;
    return true;
  }

  // A text without escapes after its opening quote, ended in view; *p is left
  // past its closing quote.
  static bool plainText(const char*& p, const char* end, std::string_view* out, bool* verbatim) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto* const e = reinterpret_cast<const unsigned char*>(end);
    const auto* i = u;
    *verbatim = true;
    for (;;) {
      if (i == e) return false;
      const unsigned char c = *i;
      if (json::kVerbatim[c]) {
        ++i;
        continue;
      }
      if (c == '"') break;
      *verbatim = false;
      if (c == '<' || c == '>' || c == '&') {
        ++i;
        continue;
      }
      if (c < 0x80 || e - i < 4) return false;
      const size_t len = util::Utf8SeqLen(i, e);
      if (len == 0) return false;
      i += len;
    }
    *out = std::string_view(p, static_cast<size_t>(i - u));
    p = reinterpret_cast<const char*>(i + 1);
    return true;
  }

  json::StreamReader& in_;
  size_t pos_ = 0;
};

// The rows taken as the runtime wrote them: the front of the message up to the
// end of the last of them (a size written "-0" comes back as 0, which reads the
// same). Not the row writer's form: it would escape < > & that stood bare.
std::string rewrite(const Listing& rows) {
  std::string out = "{\"resources\":[";
  bool first = true;
  rows.forEach([&](std::string_view name, std::string_view kind, int64_t size) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":\"";
    out += name;
    out += "\",\"kind\":\"";
    out += kind;
    out += "\",\"size\":";
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, size).ptr);
    out += '}';
  });
  return out;
}

// Each row is consumed once taken.
bool readRows(Cursor& in, Listing* out) {
  if (!in.literal("{\"resources\":")) return false;
  char c;
  if (!in.next(&c)) return false;
  if (c == 'n') return in.literal("ull}");
  if (c != '[') return false;
  if (!in.next(&c)) return false;
  if (c == ']') return in.literal("}");
  for (;;) {
    if (c != '{') return false;
    std::string_view plainName, plainKind;
    bool verbatim;
    int64_t size;
    if (in.plainRow(&plainName, &verbatim, &plainKind, &size)) {
      if (verbatim) {
        out->addVerbatim(plainName, plainKind, size);
      } else {
        out->add(plainName, plainKind, size);
      }
    } else {
      size_t name, nameLen, kind, kindLen;
      if (!in.literal("\"name\":\"") || !in.text(&name, &nameLen) || !in.literal(",\"kind\":\"") ||
          !in.text(&kind, &kindLen) || !in.literal(",\"size\":") || !in.integer(&size) ||
          !in.literal("}")) {
        return false;
      }
      out->add(in.text(name, nameLen), in.text(kind, kindLen), size);
    }
    in.commit();
    if (!in.next(&c)) return false;
    if (c == ']') return in.literal("}");
    if (c != ',' || !in.next(&c)) return false;
  }
}

}  // namespace

bool ReadCompactListing(json::StreamReader& in, Listing* out) {
  Cursor cursor(in);
  if (!cursor.skipSpace() || !readRows(cursor, out)) {
    if (!out->empty()) in.Unread(rewrite(*out));
    *out = Listing{};
    return false;
  }
  in.Consume(cursor.pos());
  return true;
}

}  // namespace host
