/*
 * Checks RangeCount on a table of totals, offsets and lengths that reach both int64 extremes. At
 * those extremes, total - offset or offset + length would overflow if computed directly.
 */
#include "util/byte_range.h"

#include <gtest/gtest.h>

#include <limits>

namespace util {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(RangeCount, EveryOffsetAndLengthAtBothEnds) {
  const struct {
    int64_t total, offset, length, want;
  } cases[] = {
      {10, 0, -1, 10},
      {10, 2, 3, 3},
      {10, 8, 100, 2},
      {10, 10, -1, 0},
      {10, 0, 0, 0},
      {10, -1, 5, 0},
      {10, 11, 1, 0},
      {10, 9, kMin, 1},
      {10, kMin, -1, 0},
      {10, kMin, kMax, 0},
      {10, kMin, kMin, 0},
      {10, -1, kMax, 0},
      {10, 0, kMin, 10},
      {10, 0, kMax, 10},
      {10, 1, kMax, 9},
      {10, kMax, -1, 0},
      {10, kMax, kMax, 0},
      {10, kMax, kMin, 0},
      {kMax, 1, kMax, kMax - 1},
      {kMax, kMax - 1, kMax, 1},
      {kMax, 0, -1, kMax},
      {kMax, kMin, kMax, 0},
      {0, 0, -1, 0},
      {-1, 0, -1, 0},
      {kMin, kMin, kMax, 0},
      {kMin, kMax, kMin, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RangeCount(c.total, c.offset, c.length), c.want)
        << c.total << ", " << c.offset << ", " << c.length;
  }
}

}  // namespace
}  // namespace util
