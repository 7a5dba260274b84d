// The JSON driver's listing on any bytes: every container row it serves is the
// JSON text of its size, and the member tables of views never fail.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "drivers/driverlib/json_tree.h"
#include "drivers/driverlib/listing_fuzz.h"
#include "drivers/driverlib/views.h"
#include "util/fuzz_check.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  util::Result<driverlib::Listing> listing = driverlib::ListGenericJSON(doc);
  if (listing.ok()) {
    std::set<std::string_view> openable;
    for (const driverlib::Resource& row : listing->rows) {
      if (row.kind == "json") openable.insert(row.name);
    }
    driverlib::ForEachServedRow(*listing,
                                [&](const driverlib::Resource& row, std::string_view bytes) {
                                  // A scalar's row written like a member's name ("s: true" beside
                                  // {"s": true}) is asked for by that name, which serves the
                                  // member.
                                  FUZZ_CHECK(openable.contains(row.name));
                                  if (row.kind != "json") return;
                                  FUZZ_CHECK(static_cast<int64_t>(bytes.size()) == row.size);
                                  FUZZ_CHECK(json::Document::Parse(bytes).ok());
                                });
  }
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)driverlib::TopFields(doc);
  const driverlib::RawTable table = driverlib::RawObject(doc);
  for (const auto& [name, raw] : table) (void)driverlib::RawAtPath(table, {name, "a"});
  return 0;
}
