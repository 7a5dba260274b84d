#ifndef QUORVANE_UTIL_FILEMODE_H_
#define QUORVANE_UTIL_FILEMODE_H_

#include <sys/types.h>

#include <string>

namespace util {

// A stat mode as text: a letter for each type or special bit that is set, from
// "dalTLDpSugct?" ("-" when none), then rwxrwxrwx with "-" for clear bits:
// "-rw-r--r--", "drwxr-xr-x", "Lrwxrwxrwx", "prw-r--r--", "Dcrw-rw-rw-".
std::string FileModeString(mode_t mode);

}  // namespace util

#endif  // QUORVANE_UTIL_FILEMODE_H_
