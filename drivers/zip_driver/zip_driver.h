// The ZIP driver: the file entries of an archive, each serving its whole
// uncompressed content, so that an entry opens with the driver of its kind.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_DRIVER_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_DRIVER_H_

#include <string_view>

#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace zip_driver {

// Runs the driver for the whole life of its process.
void Run();

// One {name, kind by name, size} row per readable file entry, and one
// {error, "error", 0} row with no bytes per file entry not read, in central
// directory order; a name stored twice gives two rows that both serve the
// later read entry's bytes. An archive that cannot be read lists nothing.
// Never fails.
util::Result<driverlib::Listing> listZipEntries(std::string_view document);

}  // namespace zip_driver

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_DRIVER_H_
