// The image header readers on any bytes: each reader whose signature matches
// reads a size or fails with a text, and the listing agrees with imageHeader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/image_driver/header_readers.h"
#include "drivers/image_driver/image_driver.h"
#include "util/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);

  for (const image_driver::HeaderReader& reader : image_driver::kHeaderReaders) {
    if (!reader.matches(doc)) continue;
    util::Result<image_driver::ImageHeader> header = reader.read(doc);
    if (!header.ok()) {
      FUZZ_CHECK(!header.text().empty());
      continue;
    }
    FUZZ_CHECK(header->format == reader.format);
    FUZZ_CHECK(header->width >= 0 && header->height >= 0);
  }

  util::Result<image_driver::ImageHeader> header = image_driver::imageHeader(doc);
  if (header.ok()) {
    FUZZ_CHECK(header->height >= 0);
  } else {
    FUZZ_CHECK(header.text().starts_with("cannot decode the image: "));
  }

  util::Result<driverlib::Listing> listing = image_driver::listImage(doc);
  FUZZ_CHECK(listing.ok() == (doc.empty() || header.ok()));
  if (listing.ok()) FUZZ_CHECK(listing->rows.size() == (doc.empty() ? 0u : 3u));
  return 0;
}
