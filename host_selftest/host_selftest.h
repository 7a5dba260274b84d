// The two self-test modes of the executable. Each returns its first failure;
// the entry reports the outcome.
#ifndef QUORVANE_HOST_SELFTEST_HOST_SELFTEST_H_
#define QUORVANE_HOST_SELFTEST_HOST_SELFTEST_H_

#include "util/result.h"

namespace host_selftest {

// -test: builds fixtures in a new directory under $HOME (removed at the end),
// and drives the Store and the real drivers, as child processes of this
// executable, end to end. Needs git on PATH and /bin/sh; never a real kubectl.
util::Status runHostSelfTest();

// -test-installed-layout: checks this executable where it lies, its embedded
// page, and its embedded root and JSON drivers. Writes nothing.
util::Status runInstalledLayoutSelfTest();

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_HOST_SELFTEST_H_
