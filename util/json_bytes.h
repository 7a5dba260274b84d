// Byte-level helpers of the JSON layer's hot loops: eight bytes at a time
// (SWAR) classification and UTF-8 sequence checks. Internal to util/json*.
#ifndef QUORVANE_UTIL_JSON_BYTES_H_
#define QUORVANE_UTIL_JSON_BYTES_H_

#include <cstdint>
#include <cstring>

namespace json::bytes {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Loads eight bytes so that the first one is the lowest.
inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The masks below set the high bit of each matching byte. Bytes above the
// first match may be flagged falsely (borrows), so only the lowest flagged
// byte is exact: use FirstByte and look at the bytes after it again.
inline uint64_t EqualMask(uint64_t w, uint8_t b) {
  uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}
// Bytes below b (b <= 0x80).
inline uint64_t BelowMask(uint64_t w, uint8_t b) { return (w - kOnes * b) & ~w & kHighs; }

inline unsigned FirstByte(uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)) >> 3; }

// Length of the valid UTF-8 sequence starting at p (p[0] >= 0x80), or 0 when
// p[0] does not begin one (overlong forms and surrogates are invalid).
inline size_t Utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  size_t avail = static_cast<size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return avail >= 2 && cont(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

}  // namespace json::bytes

#endif  // QUORVANE_UTIL_JSON_BYTES_H_
