// UTF-8 sequence validation, inline for the byte loops of the text and JSON code.
#ifndef QUORVANE_UTIL_UTF8_H_
#define QUORVANE_UTIL_UTF8_H_

#include <cstddef>

namespace util {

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

}  // namespace util

#endif  // QUORVANE_UTIL_UTF8_H_
