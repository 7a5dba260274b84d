// Durations as the settings write them and the log lines print them.
#ifndef QUORVANE_UTIL_DURATION_H_
#define QUORVANE_UTIL_DURATION_H_

#include <chrono>
#include <ratio>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/result.h"
#include "util/saturating.h"

namespace util {

using Duration = std::chrono::nanoseconds;

// [-+]? then one or more of: digits, optional fraction, unit (ns us µs μs ms s m h);
// or a bare "0". Errors: "time: invalid duration \"x\"", "time: missing unit in
// duration \"1\"", "time: unknown unit \"d\" in duration \"1d\"".
Result<Duration> ParseDuration(std::string_view s);

// 30m0s, 1h0m0s, 1m30s, 1.5s, 300ms, 2µs, 0s.
std::string FormatDuration(Duration d);

// t + d, held at the clock's first or last instant rather than wrapped around:
// a limit near the largest duration gives a deadline that never passes
// (time_point::max(), which PollUntil waits on without end), not one long
// past. `d` may be coarser than the clock's unit; its conversion saturates too.
template <class Rep, class Period>
std::chrono::steady_clock::time_point SaturatingAdd(std::chrono::steady_clock::time_point t,
                                                    std::chrono::duration<Rep, Period> d) {
  using Time = std::chrono::steady_clock::time_point;
  using Ticks = Time::duration;
  using D = std::chrono::duration<Rep, Period>;
  static_assert(std::is_signed_v<Rep> && std::is_integral_v<Rep> &&
                std::ratio_greater_equal_v<Period, Ticks::period>);
  if (d > std::chrono::floor<D>(Ticks::max())) return Time::max();
  if (d < std::chrono::ceil<D>(Ticks::min())) return Time::min();
  return Time(Ticks(
      SaturatingAdd(t.time_since_epoch().count(), std::chrono::duration_cast<Ticks>(d).count())));
}

}  // namespace util

#endif  // QUORVANE_UTIL_DURATION_H_
