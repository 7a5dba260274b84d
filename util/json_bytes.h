// Byte-level helpers of the JSON layer's hot loops: eight bytes at a time
// (SWAR) classification. Internal to util/json*.
#ifndef QUORVANE_UTIL_JSON_BYTES_H_
#define QUORVANE_UTIL_JSON_BYTES_H_

#include <cstdint>

namespace json::bytes {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The masks below set the high bit of each matching byte. Bytes above the
// first match may be flagged falsely (borrows), so only the lowest flagged
// byte is exact: use FirstByte and look at the bytes after it again.
inline uint64_t EqualMask(uint64_t w, uint8_t b) {
  uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}
// Bytes below b (b <= 0x80).
inline uint64_t BelowMask(uint64_t w, uint8_t b) { return (w - kOnes * b) & ~w & kHighs; }

inline unsigned FirstByte(uint64_t mask) {
  return static_cast<unsigned>(__builtin_ctzll(mask)) >> 3;
}

}  // namespace json::bytes

#endif  // QUORVANE_UTIL_JSON_BYTES_H_
