// For the fuzz targets of list operations: every row that a listing serves is
// looked up and its bytes read whole, so that a view left pointing at freed or
// foreign memory shows.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_LISTING_FUZZ_H_
#define QUORVANE_DRIVERS_DRIVERLIB_LISTING_FUZZ_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/driverlib/runtime.h"

namespace driverlib {

// Calls fn(row, bytes) for each row that is served.
inline void ForEachServedRow(
    Listing& listing, const std::function<void(const Resource&, std::string_view)>& fn = {}) {
  for (const Resource& row : listing.rows) {
    std::optional<std::string_view> bytes;
    if (listing.lookup) {
      bytes = listing.lookup(row.name);
    } else if (auto it = listing.children.find(row.name); it != listing.children.end()) {
      bytes = it->second;
    }
    if (!bytes) continue;
    const std::string copy(*bytes);  // the sanitizer checks the whole range copied
    if (fn) fn(row, *bytes);
  }
}

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_LISTING_FUZZ_H_
