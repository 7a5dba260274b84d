// ZIP archives written into memory, for the archive fixtures.
#ifndef QUORVANE_HOST_SELFTEST_TEST_ZIP_H_
#define QUORVANE_HOST_SELFTEST_TEST_ZIP_H_

#include <span>
#include <string>

#include "util/result.h"

namespace host_selftest {

struct testZipEntry {
  std::string Name;  // the entry's path inside the archive
  std::string Data;
};

// One deflated entry per element, in order, each with zero date and time, so
// the same entries always give the same bytes. The first failure of the
// archive writer is the error.
util::Result<std::string> makeTestZip(std::span<const testZipEntry> entries);

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_TEST_ZIP_H_
