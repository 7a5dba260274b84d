// Settings read from the environment.
#ifndef QUORVANE_UTIL_ENV_H_
#define QUORVANE_UTIL_ENV_H_

#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace util {

// The variable's value; empty when it is unset.
std::string_view Getenv(const char* name);

// A positive decimal integer, or `fallback` when the variable is unset or
// empty. The error reads: expected <name> to be a positive <kind>, got "<value>".
Result<int64_t> PositiveIntFromEnv(const char* name, int64_t fallback, std::string_view kind);

}  // namespace util

#endif  // QUORVANE_UTIL_ENV_H_
