/*
 * Checks the duration helpers row by row against tables: the strings ParseDuration accepts, with
 * the exact count or error text it gives; how FormatDuration lays out units; that formatting then
 * parsing returns the same count; and both SaturatingAdd overloads, the int64_t one and the
 * steady_clock one that calls it on tick counts. Each loop tags a failing row with its input, and
 * the ASSERTs in the parse loops end the test at the first row that parses the wrong way.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace util {
namespace {

// Nanoseconds per second, so that rows read in seconds; 5400 * kSec is 5.4e12, far inside int64_t.
constexpr int64_t kSec = 1000000000;

TEST(ParseDuration, Valid) {
  struct Case {
    std::string in;
    int64_t ns;
  };
  // Fractions are truncated, not rounded: "1.0000000001s" loses its tenth digit, and
  // "0.000000001999999999999999s" gives 1. 2562047h47m16.854775807s is the largest count:
  // 2562047*3600 + 47*60 + 16 = 9223372036 s, plus 854775807 ns, is INT64_MAX. The negative end
  // reaches one further.
  const std::vector<Case> cases = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"5s", 5 * kSec},
      {"30m", 1800 * kSec},
      {"1h30m", 5400 * kSec},
      {"1.5h", 5400 * kSec},
      {"300ms", 300000000},
      {"-2m3.5s", -123500000000},
      {"+7ns", 7},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},
      {"1\xCE\xBCs", 1000},
      {"1.s", kSec},
      {".5s", kSec / 2},
      {"1.0000000001s", kSec},
      {"0.3s", 300000000},
      {"0.1ns", 0},
      {"1h1h", 7200 * kSec},
      {"3.000000001s", 3 * kSec + 1},
      {"0.000000001999999999999999s", 1},
      {"9223372036854775807ns", INT64_MAX},
      {"9223372036.854775807s", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"-9223372036.854775808s", INT64_MIN},
      {"2562047h47m16.854775807s", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    // r.text() shows the parser's error for a row it should have accepted, and the ASSERT keeps
    // the dereference below from running on a failure.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.text();
    EXPECT_EQ(r->count(), c.ns) << c.in;
  }
}

TEST(ParseDuration, Errors) {
  struct Case {
    std::string in, want;
  };
  // A count past int64_t gets only the plain invalid-duration text; 2562048h is one hour past the
  // largest. A unit runs to the next digit or the end, so "1s " reports "s " and a bare micro sign
  // is unknown. A byte that is not valid UTF-8 shows as a \xff escape.
  const std::vector<Case> cases = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1\xC2\xB5", "time: unknown unit \"\xC2\xB5\" in duration \"1\xC2\xB5\""},
      {"1\xFFs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036.854775808s", R"(time: invalid duration "9223372036.854775808s")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"5000000h5000000h", R"(time: invalid duration "5000000h5000000h")"},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.text(), c.want);
  }
}

// Below a second, one unit carries a fraction, with µ written as its two-byte UTF-8 sign. From a
// second up, hours, minutes and seconds follow, zero parts are kept once a larger unit shows, and
// trailing zeros of a fraction are dropped.
TEST(FormatDuration, GoesFromLargestUnitToSeconds) {
  struct Case {
    int64_t ns;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\xC2\xB5s"},
      {2000, "2\xC2\xB5s"},
      {300000000, "300ms"},
      {1000001, "1.000001ms"},
      {999999999, "999.999999ms"},
      {kSec, "1s"},
      {1500000000, "1.5s"},
      {90 * kSec, "1m30s"},
      {1800 * kSec, "30m0s"},
      {3600 * kSec, "1h0m0s"},
      {3600 * kSec + 1, "1h0m0.000000001s"},
      {7384 * kSec + 5000000, "2h3m4.005s"},
      {-1500000000, "-1.5s"},
      {-1, "-1ns"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(Duration(c.ns)), c.want) << c.ns;
}

TEST(FormatDuration, ParsesBack) {
  for (int64_t ns : {int64_t{1}, int64_t{1500}, int64_t{123456789}, 5400 * kSec + 7, INT64_MAX,
                     INT64_MIN, -90 * kSec}) {
    // Both int64_t ends and an h/m/s value with 7 ns must survive, so a printed duration can be
    // given back as a setting.
    auto r = ParseDuration(FormatDuration(Duration(ns)));
    ASSERT_TRUE(r.ok()) << ns;
    EXPECT_EQ(r->count(), ns);
  }
}

// The integer overload clamps at the type's ends. Sums of opposite signs never overflow (min + max
// is -1), and -1 + (min + 1) lands on min exactly.
TEST(SaturatingAdd, HoldsAtBothEnds) {
  const struct {
    int64_t a, b, want;
  } cases[] = {
      {1, 2, 3},
      {std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::max() - 1, 1, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::min(), -1, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), -1},
      {-1, std::numeric_limits<int64_t>::min() + 1, std::numeric_limits<int64_t>::min()},
      {0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(SaturatingAdd(c.a, c.b), c.want) << c.a << " + " << c.b;
}

// A deadline past the clock's range is its end, which never passes; one within
// it is exact. Durations coarser than the clock's unit overflow on conversion
// too, and "2562047h47m16s" is a valid setting that does both.
TEST(SaturatingAdd, HoldsAtTheClockEnds) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using Time = std::chrono::steady_clock::time_point;
  const Time now = std::chrono::steady_clock::now();
  const Time max = Time::max();
  const Time min = Time::min();
  // This is the largest whole-second setting, 854775807 ns short of nanoseconds::max(); from now
  // it is expected to run past the clock's end.
  const Duration largest = ParseDuration("2562047h47m16s").value();
  // hours(3000000) exceeds floor<hours>(nanoseconds::max()), which is 2562047 h, so the result is
  // max before any conversion. A start before the epoch adds normally: -1h + 2h gives +1h.
  const struct {
    const char* what;
    Time got;
    Time want;
  } cases[] = {
      {"a small limit", SaturatingAdd(now, milliseconds(1500)), now + milliseconds(1500)},
      {"the largest setting", SaturatingAdd(now, largest), max},
      {"the largest setting in ms", SaturatingAdd(now, std::chrono::ceil<milliseconds>(largest)),
       max},
      {"the largest duration", SaturatingAdd(now, nanoseconds::max()), max},
      {"hours past every nanosecond", SaturatingAdd(Time{}, hours(3000000)), max},
      {"exactly the last instant", SaturatingAdd(Time{}, nanoseconds::max()), max},
      {"back before the first instant", SaturatingAdd(Time(-nanoseconds(10)), nanoseconds::min()),
       min},
      {"back from now", SaturatingAdd(now, -hours(1)), now - hours(1)},
      {"from before the epoch", SaturatingAdd(Time(-hours(1)), hours(2)), Time(hours(1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.time_since_epoch().count(), c.want.time_since_epoch().count()) << c.what;
  }
  // The saturated deadline lies over a century ahead, not wrapped into the past.
  EXPECT_GT(SaturatingAdd(now, largest), now + hours(24 * 365 * 100)) << "far, not past";
}

}  // namespace
}  // namespace util
