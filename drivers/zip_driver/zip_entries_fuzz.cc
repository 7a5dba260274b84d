// The ZIP listing on any bytes, read from memory: the entries read stay within
// the total allowed and their bytes are readable whole; every served row is too.
// Each entry not read names itself, serves nothing, and is its listing's
// error row in its place.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/listing_fuzz.h"
#include "drivers/zip_driver/zip_driver.h"
#include "drivers/zip_driver/zip_entries.h"
#include "util/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);

  // A small total, so that the limit itself is reached often.
  constexpr uint64_t kTotal = 64 * 1024;
  std::deque<std::string> storage;
  std::vector<zip_driver::ZipEntry> entries = zip_driver::ReadZipEntries(archive, kTotal, &storage);
  uint64_t total = 0;
  for (const zip_driver::ZipEntry& e : entries) {
    const std::string copy(e.bytes);
    total += e.bytes.size();
    FUZZ_CHECK(e.error.empty() ||
               (e.bytes.empty() && e.error.starts_with("cannot read ZIP entry ")));
  }
  FUZZ_CHECK(total <= kTotal);

  util::Result<driverlib::Listing> listing = zip_driver::listZipEntries(archive);
  FUZZ_CHECK(listing.ok());
  // The larger total of the driver reads what the small one could not, and
  // nothing else: the rows are the same entries in the same order.
  FUZZ_CHECK(listing->rows.size() == entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const driverlib::Resource& row = listing->rows[i];
    if (row.kind == "error") {
      FUZZ_CHECK(!entries[i].error.empty() && row.size == 0);
    } else {
      FUZZ_CHECK(row.name == entries[i].name);
    }
  }
  driverlib::ForEachServedRow(*listing);
  return 0;
}
