#include "util/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "util/endian.h"
#include "util/hugepages.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVANE_BASE64_AVX2 1
#endif

namespace base64 {

namespace {

#ifdef QUORVANE_BASE64_AVX2
// Whole blocks of 24 bytes and 32 characters through vector registers where the
// processor has AVX2: the scalar loops then do only the ends and the faults.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// Encodes n / 24 blocks while 4 bytes past each block can be read; returns the
// bytes taken, having written 4 characters for every 3 of them at *d.
__attribute__((target("avx2"))) size_t EncodeBlocks(const unsigned char* s, size_t n, char** d) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shift =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  char* out = *d;
  while (i + 28 <= n) {
    __m256i in = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 12)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    in = _mm256_shuffle_epi8(in, spread);
    const __m256i t0 = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i t1 = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i idx = _mm256_or_si256(t0, t1);
    __m256i r = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    r = _mm256_or_si256(
        r, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx), _mm256_set1_epi8(13)));
    r = _mm256_add_epi8(_mm256_shuffle_epi8(shift, r), idx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
    i += 24;
    out += 32;
  }
  *d = out;
  return i;
}

// Decodes whole blocks of 32 alphabet characters while the output has room for
// a 32-byte store; stops at the first block holding anything else. Returns the
// characters taken, having written 3 bytes for every 4 of them at *d.
__attribute__((target("avx2"))) size_t DecodeBlocks(const unsigned char* s, size_t n, char** d,
                                                    char* end) {
  const __m256i lutLo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2f);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  size_t i = 0;
  char* out = *d;
  while (i + 32 <= n && out + 32 <= end) {
    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, _mm256_and_si256(str, mask2F));
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i roll =
        _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(str, mask2F), hiNibbles));
    str = _mm256_add_epi8(str, roll);
    str = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
    str = _mm256_madd_epi16(str, _mm256_set1_epi32(0x00011000));
    str = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(str, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), str);
    i += 32;
    out += 24;
  }
  *d = out;
  return i;
}
#endif

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group, so that the encoder does one
// look-up per 1.5 input bytes.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (int i = 0; i < 4096; i++) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr auto kPairs = MakePairs();

// Decoding tables: the sextet of a character already shifted to its place in a
// 24-bit group, or kBad for every byte outside the alphabet (CR, LF and "=" too,
// which sends the fast loop to the careful one).
constexpr uint32_t kBad = 0x80000000u;
constexpr std::array<uint32_t, 256> MakeShifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (uint32_t i = 0; i < 64; i++) t[static_cast<unsigned char>(kAlphabet[i])] = i << shift;
  return t;
}
constexpr auto kDec18 = MakeShifted(18);
constexpr auto kDec12 = MakeShifted(12);
constexpr auto kDec6 = MakeShifted(6);
constexpr auto kDec0 = MakeShifted(0);

inline void PutPair(char* d, uint64_t group) { std::memcpy(d, kPairs[group & 0xFFF].data(), 2); }

inline uint32_t Group(const unsigned char* s) {
  return kDec18[s[0]] | kDec12[s[1]] | kDec6[s[2]] | kDec0[s[3]];
}

inline void PutGroup(char* d, uint32_t g) {
  d[0] = static_cast<char>(g >> 16);
  d[1] = static_cast<char>(g >> 8);
  d[2] = static_cast<char>(g);
}

util::Error Illegal(size_t offset) {
  return util::Error{fmt::format("illegal base64 data at input byte {}", offset)};
}

bool IsNewline(unsigned char c) { return c == '\r' || c == '\n'; }

// Plain bytes per piece of the encoder's and decoder's small buffers; a
// multiple of 3, so that only the last piece can need padding.
constexpr size_t kPieceBytes = size_t{12} * 1024;

// One quantum of up to four significant characters from s[*si], newlines
// skipped. Sets *count to the characters taken: 4 for a full quantum, 2 or 3
// when padding ended the input, 0 at the end of the input.
// With `first` set, input that ends inside a quantum is no failure: *count is
// 0 and *first is where that quantum's first character lies.
bool DecodeQuantum(std::string_view text, size_t* si, uint32_t* group, int* count,
                   size_t* bad_offset, size_t* first = nullptr) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = *si;
  uint32_t g = 0;
  int j = 0;
  size_t start = n;
  auto fail = [&](size_t offset) {
    *bad_offset = offset;
    return false;
  };
  auto skip_newlines = [&] {
    while (i < n && IsNewline(s[i])) i++;
  };
  while (j < 4) {
    if (i == n) {
      if (j == 0) break;
      if (first == nullptr) return fail(i - j);
      *first = start;
      *si = n;
      *count = 0;
      return true;
    }
    unsigned char c = s[i++];
    uint32_t v = kDec0[c];
    if (v != kBad) {
      if (j == 0) start = i - 1;
      g |= v << (6 * (3 - j));
      j++;
      continue;
    }
    if (IsNewline(c)) continue;
    if (c != '=' || j < 2) return fail(i - 1);
    if (j == 2) {
      skip_newlines();
      if (i == n) return fail(n);
      if (s[i] != '=') return fail(i - 1);
      i++;
    }
    skip_newlines();
    if (i < n) return fail(i);
    break;
  }
  *si = i;
  *group = g;
  *count = j;
  return true;
}

// Encodes s[0, n) to d: (n + 2) / 3 * 4 characters. Returns their end.
char* EncodePiece(const unsigned char* s, size_t n, char* d) {
  size_t i = 0;
#ifdef QUORVANE_BASE64_AVX2
  if (kHaveAvx2) i = EncodeBlocks(s, n, &d);
#endif
  // Twelve input bytes per round through two overlapping 8-byte loads.
  while (i + 14 <= n) {
    uint64_t a = util::LoadBE64(s + i);
    uint64_t b = util::LoadBE64(s + i + 6);
    PutPair(d, a >> 52);
    PutPair(d + 2, a >> 40);
    PutPair(d + 4, a >> 28);
    PutPair(d + 6, a >> 16);
    PutPair(d + 8, b >> 52);
    PutPair(d + 10, b >> 40);
    PutPair(d + 12, b >> 28);
    PutPair(d + 14, b >> 16);
    i += 12;
    d += 16;
  }
  while (i + 3 <= n) {
    uint32_t g = (uint32_t{s[i]} << 16) | (uint32_t{s[i + 1]} << 8) | s[i + 2];
    PutPair(d, g >> 12);
    PutPair(d + 2, g);
    i += 3;
    d += 4;
  }
  if (i < n) {
    uint32_t g = uint32_t{s[i]} << 16;
    if (i + 1 < n) g |= uint32_t{s[i + 1]} << 8;
    d[0] = kAlphabet[g >> 18];
    d[1] = kAlphabet[(g >> 12) & 63];
    d[2] = i + 1 < n ? kAlphabet[(g >> 6) & 63] : '=';
    d[3] = '=';
    d += 4;
  }
  return d;
}

}  // namespace

void EncodeTo(std::string_view data, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  hugepages::ReserveString(out, (n + 2) / 3 * 4);
  // Encoded a piece at a time into a small buffer and appended: growing the
  // output first would zero-fill it, a second pass over a large output.
  char piece[kPieceBytes / 3 * 4];
  for (size_t i = 0; i < n; i += kPieceBytes) {
    const size_t len = std::min(kPieceBytes, n - i);
    out->append(piece, EncodePiece(s + i, len, piece));
  }
}

char* StreamEncoder::Add(std::string_view bytes, char* out) {
  size_ += bytes.size();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  if (carried_ + n < 3) {
    std::memcpy(carry_ + carried_, s, n);
    carried_ += n;
    return out;
  }
  if (carried_ > 0) {  // complete the held-back bytes to a group
    unsigned char first[3];
    std::memcpy(first, carry_, carried_);
    const size_t take = 3 - carried_;
    std::memcpy(first + carried_, s, take);
    out = EncodePiece(first, 3, out);
    s += take;
    n -= take;
    carried_ = 0;
  }
  const size_t whole = n - n % 3;
  out = EncodePiece(s, whole, out);
  carried_ = n - whole;
  std::memcpy(carry_, s + whole, carried_);
  return out;
}

char* StreamEncoder::Finish(char* out) {
  out = EncodePiece(reinterpret_cast<const unsigned char*>(carry_), carried_, out);
  carried_ = 0;
  return out;
}

std::string Encode(std::string_view data) {
  std::string out;
  EncodeTo(data, &out);
  return out;
}

namespace {

// Where DecodeAt puts the bytes, between d and full; no store goes more than
// 8 bytes past full, and a vector store needs 32 bytes of room before full + 8.
// A std::string is filled through a small buffer and appended to, as the
// encoder does: growing it first would zero-fill it, a second pass over a
// large output.
class StringSink {
 public:
  StringSink(std::string* out, size_t n) : out_(out), start_(out->size()) {
    hugepages::ReserveString(out, n / 4 * 3);
  }
  StringSink(const StringSink&) = delete;
  StringSink& operator=(const StringSink&) = delete;
  void flush() {
    out_->append(piece_, d);
    d = piece_;
  }
  void fail() { out_->resize(start_); }

  char piece_[kPieceBytes + 8];
  char* d = piece_;
  char* const full = piece_ + kPieceBytes;

 private:
  std::string* out_;
  size_t start_;
};

// Growing a Bytes leaves its new bytes unset, so the decoder writes straight
// into it: room for every byte the text can give, then cut to what it gave.
class BytesSink {
 public:
  BytesSink(hugepages::Bytes* out, size_t n) : out_(out), start_(out->size()) {
    const size_t most = (n + 3) / 4 * 3;
    out->resize(start_ + most + 40);
    d = out->data() + start_;
    full = d + most + 32;  // never reached: no flush is needed
  }
  BytesSink(const BytesSink&) = delete;
  BytesSink& operator=(const BytesSink&) = delete;
  void flush() { out_->resize(static_cast<size_t>(d - out_->data())); }
  void fail() { out_->resize(start_); }

  char* d;
  char* full;

 private:
  hugepages::Bytes* out_;
  size_t start_;
};

// DecodeTo with error offsets counted from `base` rather than from text's start.
// With `rest` set, a quantum cut off by the end of the text is left undecoded
// and *rest is where it begins (the text's size when there is none).
template <class Out>
util::Status DecodeAt(std::string_view text, Out* out, size_t base, size_t* rest = nullptr) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::conditional_t<std::is_same_v<Out, std::string>, StringSink, BytesSink> sink(out, n);
  char*& d = sink.d;
  size_t si = 0;
  for (;;) {
    if (d >= sink.full) sink.flush();
#ifdef QUORVANE_BASE64_AVX2
    if (kHaveAvx2) si += DecodeBlocks(s + si, n - si, &d, sink.full + 8);
#endif
    // Fast path: whole quanta of alphabet characters only.
    while (si + 8 <= n && d < sink.full) {
      uint32_t g1 = Group(s + si);
      uint32_t g2 = Group(s + si + 4);
      if ((g1 | g2) & kBad) break;
      // Six bytes out through one 8-byte store; the sink's slack covers the rest.
      util::StoreBE64(d, (uint64_t{g1} << 40) | (uint64_t{g2} << 16));
      si += 8;
      d += 6;
    }
    if (si + 4 <= n) {
      uint32_t g = Group(s + si);
      if (!(g & kBad)) {
        PutGroup(d, g);
        si += 4;
        d += 3;
        continue;
      }
    }
    uint32_t g;
    int count;
    size_t bad;
    size_t first = n;
    if (!DecodeQuantum(text, &si, &g, &count, &bad, rest ? &first : nullptr)) {
      sink.fail();
      return Illegal(base + bad);
    }
    if (rest) *rest = first;
    if (count > 0) {
      PutGroup(d, g);
      d += count - 1;
    }
    if (count < 4) break;
  }
  sink.flush();
  return util::Status::Ok();
}

}  // namespace

util::Status DecodeTo(std::string_view text, std::string* out) { return DecodeAt(text, out, 0); }

namespace {

size_t CountNewlines(std::string_view t) {
  return static_cast<size_t>(std::count(t.begin(), t.end(), '\n') +
                             std::count(t.begin(), t.end(), '\r'));
}

}  // namespace

util::Status StreamDecoder::Feed(std::string_view text, hugepages::Bytes* out) {
  if (!failed_.ok()) return failed_;
  if (closed_) {
    // The padded quantum is decoded; only newlines may follow it.
    for (size_t k = 0; k < text.size(); ++k) {
      if (!IsNewline(static_cast<unsigned char>(text[k])))
        return failed_ = Illegal(pendingStart_ + k);
    }
    pendingStart_ += text.size();
    return util::Status::Ok();
  }
  if (padded_) {
    // Only padding and newlines may follow; the end decides, so just keep them
    // while they are few.
    pending_.append(text);
    if (pending_.size() <= 64) return util::Status::Ok();
    util::Status st = DecodeAt(pending_, out, pendingStart_);
    pendingStart_ += pending_.size();
    pending_.clear();
    closed_ = true;
    if (!st.ok()) failed_ = st;
    return st;
  }
  // Complete a quantum begun in an earlier piece.
  size_t i = 0;
  if (!pending_.empty()) {
    size_t sig = pending_.size() - CountNewlines(pending_);
    while (i < text.size() && sig < 4 && text[i] != '=') {
      if (!IsNewline(static_cast<unsigned char>(text[i]))) ++sig;
      pending_.push_back(text[i++]);
    }
    if (i < text.size() && text[i] == '=') {
      padded_ = true;
      pending_.append(text.substr(i));
      return util::Status::Ok();
    }
    if (sig < 4) return util::Status::Ok();
    util::Status st = DecodeAt(pending_, out, pendingStart_);
    if (!st.ok()) return failed_ = st;
    pendingStart_ += pending_.size();
    pending_.clear();
  }
  std::string_view rest = text.substr(i);
  const size_t eq = rest.find('=');
  std::string_view whole = rest.substr(0, eq);
  // Decoded up to the last complete quantum; what follows waits for the next piece.
  size_t cut = whole.size();
  util::Status st = DecodeAt(whole, out, pendingStart_, &cut);
  if (!st.ok()) return failed_ = st;
  pendingStart_ += cut;
  pending_.assign(rest.substr(cut));
  padded_ = eq != std::string_view::npos;
  return util::Status::Ok();
}

util::Status StreamDecoder::Finish(hugepages::Bytes* out) {
  if (!failed_.ok()) return failed_;
  util::Status st = DecodeAt(pending_, out, pendingStart_);
  pendingStart_ += pending_.size();
  pending_.clear();
  if (!st.ok()) failed_ = st;
  return st;
}

util::Result<std::string> Decode(std::string_view text) {
  std::string out;
  util::Status st = DecodeTo(text, &out);
  if (!st.ok()) return st;
  return out;
}

}  // namespace base64
