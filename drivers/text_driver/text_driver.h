// The text driver: every http or https URL of a document, in order, repeats
// included.
#ifndef QUORVANE_DRIVERS_TEXT_DRIVER_TEXT_DRIVER_H_
#define QUORVANE_DRIVERS_TEXT_DRIVER_TEXT_DRIVER_H_

#include <string_view>

#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace text_driver {

// Runs the driver for the whole life of its process.
void Run();

// One {url, "url", byte length} row per match; nothing is trimmed or decoded,
// and only lower-case schemes start a URL. Never fails.
util::Result<driverlib::Listing> listURLs(std::string_view document);

}  // namespace text_driver

#endif  // QUORVANE_DRIVERS_TEXT_DRIVER_TEXT_DRIVER_H_
