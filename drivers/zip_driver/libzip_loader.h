// libzip, loaded when first needed. Only the zip driver and the self-test's
// archives use it, and loading it with what it needs (a crypto library among
// them) was most of every other driver's start; so where the build can name
// its shared library, the executable does not link it, and each libzip
// function it calls is bound on first use (libzip_loader.cc).
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_LIBZIP_LOADER_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_LIBZIP_LOADER_H_

#include "util/result.h"

namespace zip_driver {

// Loads libzip once; an error names the library and why it could not be
// loaded. Always OK where libzip is linked. A libzip function called after a
// failed load ends the process with that error.
util::Status LoadLibzip();

}  // namespace zip_driver

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_LIBZIP_LOADER_H_
