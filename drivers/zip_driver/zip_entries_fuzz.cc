// The ZIP listing on any bytes, read from memory: the entries read stay within
// the total allowed and their bytes are readable whole; every served row is too.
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
  size_t notes = 0;
  std::vector<zip_driver::ZipEntry> entries =
      zip_driver::ReadZipEntries(archive, kTotal, &storage, [&](std::string_view) { ++notes; });
  uint64_t total = 0;
  for (const zip_driver::ZipEntry& e : entries) {
    const std::string copy(e.bytes);
    total += e.bytes.size();
  }
  FUZZ_CHECK(total <= kTotal);

  util::Result<driverlib::Listing> listing = zip_driver::listZipEntries(archive);
  FUZZ_CHECK(listing.ok());
  FUZZ_CHECK(listing->rows.size() >= entries.size());
  driverlib::ForEachServedRow(*listing);
  return 0;
}
