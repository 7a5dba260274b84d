#include "drivers/csv_driver/csv_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/endian.h"
#include "util/json.h"

namespace csv_driver {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = kOnes * 0x80;
constexpr uint64_t kLows = kOnes * 0x7F;

// Eight bytes at a time. Each mask sets the high bit of the bytes it matches,
// exactly: no carry crosses from one byte into the next, so every flag counts.
uint64_t ZeroBytes(uint64_t w) { return ~(((w & kLows) + kLows) | w) & kHighs; }
uint64_t Equal(uint64_t w, uint8_t b) { return ZeroBytes(w ^ (kOnes * b)); }
// Bytes that a JSON string does not write as they stand, the quote and the
// carriage return aside: controls, backslash, < > &, and all past ASCII.
uint64_t Escaped(uint64_t w) {
  const uint64_t controls = ~(((w & kLows) + kOnes * 0x60) | w) & kHighs;
  return ((w & kHighs) | controls | Equal(w, '\\') | Equal(w, '<') | Equal(w, '>') |
          Equal(w, '&')) &
         ~Equal(w, '\r');
}
bool Escaped(unsigned char c) { return c != '\r' && c != '"' && !json::kVerbatim[c]; }
// The bytes below the lowest flagged one; all of them when none is.
uint64_t Below(uint64_t m) { return m == 0 ? ~uint64_t{0} : (m & (0 - m)) - 1; }
size_t FirstByte(uint64_t m) { return static_cast<size_t>(__builtin_ctzll(m)) >> 3; }

// Where the next ',', line feed or quote is at or after p, or n. Sets *escaped
// and *cr when a byte on the way needs escaping or is a carriage return.
size_t FieldStop(const char* d, size_t p, size_t n, bool* escaped, bool* cr) {
  while (n - p >= 8) {
    const uint64_t w = util::LoadLE64(d + p);
    const uint64_t stop = Equal(w, ',') | Equal(w, '\n') | Equal(w, '"');
    const uint64_t before = Below(stop);
    if ((Escaped(w) & before) != 0) *escaped = true;
    if ((Equal(w, '\r') & before) != 0) *cr = true;
    if (stop != 0) return p + FirstByte(stop);
    p += 8;
  }
  for (; p < n; ++p) {
    const auto c = static_cast<unsigned char>(d[p]);
    if (c == ',' || c == '\n' || c == '"') break;
    if (c == '\r') *cr = true;
    if (Escaped(c)) *escaped = true;
  }
  return p;
}

// Where the next quote is at or after p, or n; the same flags, where a
// carriage return counts as escaped.
size_t QuoteAt(const char* d, size_t p, size_t n, bool* escaped) {
  while (n - p >= 8) {
    const uint64_t w = util::LoadLE64(d + p);
    const uint64_t quote = Equal(w, '"');
    if (((Escaped(w) | Equal(w, '\r')) & Below(quote)) != 0) *escaped = true;
    if (quote != 0) return p + FirstByte(quote);
    p += 8;
  }
  for (; p < n && d[p] != '"'; ++p) {
    if (d[p] == '\r' || Escaped(static_cast<unsigned char>(d[p]))) *escaped = true;
  }
  return p;
}

// One record from `start` field by field, for lines the quick path cannot
// take: quoted fields, which may span lines, and bytes that need escaping.
// False at a fault; else *next is where the record's line break ends.
bool ScanRecord(const char* d, size_t n, size_t start, std::span<const uint64_t> frame,
                size_t* next, uint32_t* size) {
  size_t p = start;
  size_t fields = 0, bare = 0, end = n;
  bool escaped = false;
  for (;;) {
    ++fields;
    if (p < n && d[p] == '"') {
      for (p = QuoteAt(d, p + 1, n, &escaped);; p = QuoteAt(d, p + 2, n, &escaped)) {
        if (p >= n) return false;  // never closed
        if (p + 1 >= n || d[p + 1] != '"') break;
      }
      ++p;  // the closing quote; a doubled quote inside is as long as its escape
      if (p >= n) break;
      if (d[p] == ',') {
        ++p;
        continue;
      }
      const bool crlf = d[p] == '\r' && p + 1 < n && d[p + 1] == '\n';
      if (d[p] != '\n' && !crlf) return false;
      end = p;
      p += crlf ? 2 : 1;
      break;
    }
    ++bare;
    const size_t field = p;
    bool cr = false;
    p = FieldStop(d, p, n, &escaped, &cr);
    if (p < n && d[p] == '"') return false;
    size_t field_end = p;
    const bool line_end = p < n && d[p] == '\n';
    if (line_end && field_end > field && d[field_end - 1] == '\r') --field_end;  // CRLF
    if (cr && std::memchr(d + field, '\r', field_end - field) != nullptr) escaped = true;
    if (p < n && d[p] == ',') {
      ++p;
      continue;
    }
    end = field_end;
    if (line_end) ++p;
    break;
  }
  *next = p;
  *size = ScannedRecords::kUnknownSize;
  if (!escaped && fields < frame.size()) {
    const uint64_t bytes = frame[fields] + (end - start) + 2 * bare;
    if (bytes < ScannedRecords::kUnknownSize) *size = static_cast<uint32_t>(bytes);
  }
  return true;
}

// Bit i of each mask stands for byte i of up to 64 bytes.
struct Block {
  uint64_t comma = 0, newline = 0, cr = 0;
  uint64_t odd = 0;  // a quote, or a byte that needs escaping other than CR and LF
};

Block Classify(const char* p, size_t len) {
  Block b;
#if defined(__SSE2__)
  if (len == 64) {
    for (size_t i = 0; i < 64; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
      auto bits = [](__m128i m) {
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m)));
      };
      // Signed: below 0x20 takes the controls and every byte past ASCII.
      const __m128i odd = _mm_or_si128(
          _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_or_si128(eq('"'), eq('\\'))),
          _mm_or_si128(_mm_or_si128(eq('<'), eq('>')), eq('&')));
      b.comma |= bits(eq(',')) << i;
      b.newline |= bits(eq('\n')) << i;
      b.cr |= bits(eq('\r')) << i;
      b.odd |= bits(odd) << i;
    }
    b.odd &= ~(b.newline | b.cr);
    return b;
  }
#endif
  for (size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const uint64_t bit = uint64_t{1} << i;
    if (c == ',') b.comma |= bit;
    else if (c == '\n') b.newline |= bit;
    else if (c == '\r') b.cr |= bit;
    else if (c == '"' || Escaped(c)) b.odd |= bit;
  }
  return b;
}

// The set bits of a mask that holds few: the baseline instruction set has no
// population count, and its library call costs more than this loop.
size_t Ones(uint64_t m) {
  size_t n = 0;
  for (; m != 0; m &= m - 1) ++n;
  return n;
}

// The bits [from, to) of a mask, 0 <= from <= to <= 64.
uint64_t Bits(size_t from, size_t to) {
  if (from == 64) return 0;
  const uint64_t upto = to == 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
  return upto & (~uint64_t{0} << from);
}

}  // namespace

std::optional<ScannedRecords> ScanRecords(std::string_view document, size_t from,
                                          std::span<const size_t> keys) {
  const char* const d = document.data();
  const size_t n = document.size();
  // An object of f fields, each written as it stands, takes the record's own
  // bytes (its commas become the object's), its braces, the first f keys and
  // two quotes for each field that had none.
  std::vector<uint64_t> frame(keys.size() + 1, 2);
  for (size_t i = 0; i < keys.size(); ++i) frame[i + 1] = frame[i] + keys[i];

  ScannedRecords out;

  // Most records are one line of plain cells: those are read 64 bytes at a
  // time, their commas and line breaks from bit masks. A line with anything
  // else is read again field by field from its start.
  size_t line = from;  // where the line being read starts
  size_t commas = 0, crs = 0;
  bool odd = false;
  auto take = [&](size_t end) {  // the line ends at `end`, its line feed or the end of the document
    const bool crlf = end < n && end > line && d[end - 1] == '\r';
    const size_t body = crlf ? end - 1 : end;
    if (body == line) {  // empty lines hold no record
      line = end + 1;
      return true;
    }
    if (odd || crs > (crlf ? 1u : 0u)) {
      size_t next = 0;
      uint32_t size = 0;
      if (!ScanRecord(d, n, line, frame, &next, &size)) return false;
      out.add(line, size);
      line = next;
      return true;
    }
    const size_t fields = commas + 1;
    uint32_t size = ScannedRecords::kUnknownSize;
    if (fields < frame.size()) {
      const uint64_t bytes = frame[fields] + (body - line) + 2 * fields;
      if (bytes < ScannedRecords::kUnknownSize) size = static_cast<uint32_t>(bytes);
    }
    out.add(line, size);
    line = end + 1;
    return true;
  };

  size_t p = from;
  while (p < n) {
    const size_t len = std::min<size_t>(64, n - p);
    const Block b = Classify(d + p, len);
    size_t done = 0;  // the bits of this block already counted
    uint64_t newlines = b.newline;
    bool moved = false;
    while (newlines != 0) {
      const size_t k = static_cast<size_t>(std::countr_zero(newlines));
      newlines &= newlines - 1;
      const uint64_t part = Bits(done, k);
      commas += Ones(b.comma & part);
      crs += Ones(b.cr & part);
      odd = odd || (b.odd & part) != 0;
      if (!take(p + k)) return std::nullopt;
      commas = crs = 0;
      odd = false;
      if (line != p + k + 1) {
        // Read field by field to a line further on: start again there.
        p = line;
        moved = true;
        break;
      }
      done = k + 1;
    }
    if (moved) continue;
    const uint64_t rest = Bits(done, len);
    commas += Ones(b.comma & rest);
    crs += Ones(b.cr & rest);
    odd = odd || (b.odd & rest) != 0;
    p += len;
  }
  if (line < n && !take(n)) return std::nullopt;
  return out;
}

}  // namespace csv_driver
