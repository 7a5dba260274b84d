// The host's line logger: one line at a time to standard error, each starting
// with the local time as "YYYY/MM/DD HH:MM:SS ".
#ifndef QUORVANE_UTIL_LOG_H_
#define QUORVANE_UTIL_LOG_H_

#include <string_view>

namespace util {

// Thread-safe; adds the trailing newline when the message lacks one.
void LogLine(std::string_view message);

// Logs the line, runs the fatal hook if one is set, then exits with status 1.
[[noreturn]] void LogFatal(std::string_view message);

// Sets what LogFatal runs before the process ends, such as removing a file
// that must not outlive it; nullptr for nothing. It may run in any thread, and
// must not depend on anything another thread may be changing.
void SetFatalHook(void (*hook)());

}  // namespace util

#endif  // QUORVANE_UTIL_LOG_H_
