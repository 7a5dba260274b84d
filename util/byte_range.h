// What a range request selects of a row, worked out for any offset, length
// and size a request or a reply may carry, from one end of 64 bits to the
// other, without a sum or difference that can overflow.
#ifndef QUORVANE_UTIL_BYTE_RANGE_H_
#define QUORVANE_UTIL_BYTE_RANGE_H_

#include <cstdint>

namespace util {

// How many bytes from `offset` on a request for `length` selects of a row of
// `total` bytes: none for an offset below 0 or at or past the end (so none of
// a negative total), every one to the end for a negative length, else at most
// `length`.
constexpr int64_t RangeCount(int64_t total, int64_t offset, int64_t length) {
  if (offset < 0 || offset >= total) return 0;
  const int64_t rest = total - offset;  // 0 <= offset < total
  return length >= 0 && length < rest ? length : rest;
}

}  // namespace util

#endif  // QUORVANE_UTIL_BYTE_RANGE_H_
