// The CSV reader and the driver's listing on any bytes. A reader started where
// another stands reads the same next record; errors name their line; every
// record the listing serves is a JSON object, its header a JSON array.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/csv_driver/csv_driver.h"
#include "drivers/csv_driver/csv_reader.h"
#include "drivers/driverlib/listing_fuzz.h"
#include "util/fuzz_check.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);

  csv_driver::Reader reader(doc);
  std::vector<std::string_view> fields, again;
  for (;;) {
    const size_t start = reader.offset();
    FUZZ_CHECK(start <= size);
    util::Result<bool> more = reader.Next(&fields);
    csv_driver::Reader fresh(doc.substr(start));
    util::Result<bool> fresh_more = fresh.Next(&again);
    FUZZ_CHECK(more.ok() == fresh_more.ok());
    if (!more.ok()) {
      FUZZ_CHECK(more.text().starts_with("line "));
      break;
    }
    FUZZ_CHECK(*more == *fresh_more);
    if (!*more) break;
    FUZZ_CHECK(!fields.empty() && fields == again);
    FUZZ_CHECK(reader.offset() > start);
  }

  util::Result<driverlib::Listing> listing = csv_driver::listCSV(doc);
  if (!listing.ok()) return 0;
  driverlib::ForEachServedRow(*listing, [](const driverlib::Resource& row, std::string_view bytes) {
    FUZZ_CHECK(static_cast<int64_t>(bytes.size()) == row.size);
    util::Result<json::Document> parsed = json::Document::Parse(bytes);
    FUZZ_CHECK(parsed.ok());
    FUZZ_CHECK(row.name == "[headers]" ? parsed->root().is_array() : parsed->root().is_object());
  });
  return 0;
}
