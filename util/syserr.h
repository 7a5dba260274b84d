// Texts of failed system calls, in the house style: "open /x: no such file or directory".
#ifndef QUORVANE_UTIL_SYSERR_H_
#define QUORVANE_UTIL_SYSERR_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// strerror's text with its first letter in lower case.
std::string ErrnoText(int err);

// "<op> <path>: <errno text>", or "<op>: <errno text>" when path is empty.
Error SysError(std::string_view op, std::string_view path, int err);

}  // namespace util

#endif  // QUORVANE_UTIL_SYSERR_H_
