// The HTML driver: a page's title and its distinct absolute http and https
// links found in attributes.
#ifndef QUORVANE_DRIVERS_HTML_DRIVER_HTML_DRIVER_H_
#define QUORVANE_DRIVERS_HTML_DRIVER_HTML_DRIVER_H_

#include <string>
#include <string_view>

#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace html_driver {

// Runs the driver for the whole life of its process.
void Run();

// "title: ..." first when the page has a title, then one "url" row per
// distinct link, character references decoded. Never fails.
util::Result<driverlib::Listing> listHTML(std::string_view document);

// The first title element's text, references decoded, white-space runs
// collapsed to single blanks and trimmed; empty when there is none.
std::string pageTitle(std::string_view document);

}  // namespace html_driver

#endif  // QUORVANE_DRIVERS_HTML_DRIVER_HTML_DRIVER_H_
