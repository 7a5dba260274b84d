// The host's line logger: one line at a time to standard error, each starting
// with the local time as "YYYY/MM/DD HH:MM:SS ".
#ifndef QUORVANE_UTIL_LOG_H_
#define QUORVANE_UTIL_LOG_H_

#include <string_view>

namespace util {

// Thread-safe; adds the trailing newline when the message lacks one.
void LogLine(std::string_view message);

// Logs the line, then exits with status 1.
[[noreturn]] void LogFatal(std::string_view message);

}  // namespace util

#endif  // QUORVANE_UTIL_LOG_H_
