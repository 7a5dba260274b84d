// The checks of the -test run that stand on their own: the Store's upload
// rules and the choice of the root directory. Each returns its first failure.
#ifndef QUORVANE_HOST_SELFTEST_CHECKS_H_
#define QUORVANE_HOST_SELFTEST_CHECKS_H_

#include "util/result.h"

namespace host_selftest {

// Per-upload limit, retained budget with eviction of the oldest unreserved
// upload, the protection of a reservation, and idle expiry, on Stores of its own.
util::Status checkUploadRetention();

// The root directory from zero, one and two arguments, and a root driver that
// lists the chosen directory. Leaves no file or process behind.
util::Status checkRootDirectorySelection();

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_CHECKS_H_
