// Durations as the settings write them and the log lines print them.
#ifndef QUORVANE_UTIL_DURATION_H_
#define QUORVANE_UTIL_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

using Duration = std::chrono::nanoseconds;

// [-+]? then one or more of: digits, optional fraction, unit (ns us µs μs ms s m h);
// or a bare "0". Errors: "time: invalid duration \"x\"", "time: missing unit in
// duration \"1\"", "time: unknown unit \"d\" in duration \"1d\"".
Result<Duration> ParseDuration(std::string_view s);

// 30m0s, 1h0m0s, 1m30s, 1.5s, 300ms, 2µs, 0s.
std::string FormatDuration(Duration d);

}  // namespace util

#endif  // QUORVANE_UTIL_DURATION_H_
