// Sums that hold at the ends of 64 bits: a client's offset, or a limit near
// the largest duration, must not wrap around into a small or negative value.
#ifndef QUORVANE_UTIL_SATURATING_H_
#define QUORVANE_UTIL_SATURATING_H_

#include <cstdint>
#include <limits>

namespace util {

// a + b, held at the ends of 64 bits rather than wrapped around.
constexpr int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace util

#endif  // QUORVANE_UTIL_SATURATING_H_
