// The PDF driver: the version, the number of page objects and the distinct
// http and https links of URI actions, read from the bytes as they stand
// (nothing is decompressed).
#ifndef QUORVANE_DRIVERS_PDF_DRIVER_PDF_DRIVER_H_
#define QUORVANE_DRIVERS_PDF_DRIVER_PDF_DRIVER_H_

#include <cstddef>
#include <string_view>

#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace pdf_driver {

// The version header must lie wholly within this many leading bytes.
inline constexpr size_t headerSearchLimit = 1024;

// Runs the driver for the whole life of its process.
void Run();

// "version", then "pages" when there is at least one page object, then one
// "url" row per distinct link. Fails only when a non-blank document has no
// version header within headerSearchLimit bytes.
util::Result<driverlib::Listing> listPDF(std::string_view document);

}  // namespace pdf_driver

#endif  // QUORVANE_DRIVERS_PDF_DRIVER_PDF_DRIVER_H_
