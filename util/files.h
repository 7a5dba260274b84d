// Whole-file reads and writes, with the house style of system-call errors.
#ifndef QUORVANE_UTIL_FILES_H_
#define QUORVANE_UTIL_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// The whole content of the file at `path`.
Result<std::string> ReadFile(const std::string& path);

// Creates or truncates `path` and writes `data`; `mode` applies to a new file
// only (after the umask), as open(2) does.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Removes `path` and everything below it, without following links; a path that
// does not exist is no error.
Status RemoveAll(const std::string& path);

}  // namespace util

#endif  // QUORVANE_UTIL_FILES_H_
