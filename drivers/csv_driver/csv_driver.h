// Opens "csv" rows: a summary, the header as a JSON array of column names, and
// every record as a JSON object from column name to cell, openable as "json".
#ifndef QUORVANE_DRIVERS_CSV_DRIVER_CSV_DRIVER_H_
#define QUORVANE_DRIVERS_CSV_DRIVER_CSV_DRIVER_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace csv_driver {

void Run();

// The CSV driver's list operation. A blank document lists nothing; one that does
// not read lists nothing but the reader's error.
util::Result<driverlib::Listing> listCSV(std::string_view document);
// The same listing with the record rows left to its `more_rows`, made again
// as the listing is written rather than held.
util::Result<driverlib::Listing> listCSVStreamed(std::string_view document);

// Header fields as unique keys: trimmed, "column N" for blank ones, and
// " (2)", " (3)", ... after a name already taken.
std::vector<std::string> columnNames(std::span<const std::string_view> header);

// {"name":"cell",...} in field order; fields past the last column get their own
// unique "column N" keys, and missing trailing fields are left out.
std::string rowObject(std::span<const std::string> names, std::span<const std::string_view> record);

// A cell or name as a JSON string, escaped as every message of the system is.
std::string jsonString(std::string_view value);

}  // namespace csv_driver

#endif  // QUORVANE_DRIVERS_CSV_DRIVER_CSV_DRIVER_H_
