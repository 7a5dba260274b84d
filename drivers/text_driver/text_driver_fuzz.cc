// The text driver's listing on any bytes: each row is a URL found in the
// document, in order, running from its scheme to the next stop byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/text_driver/text_driver.h"
#include "util/fuzz_check.h"

namespace {

bool IsStop(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\'' || c == '"' ||
         c == '>';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  util::Result<driverlib::Listing> listing = text_driver::listURLs(doc);
  FUZZ_CHECK(listing.ok());
  size_t from = 0;
  for (const driverlib::Resource& row : listing->rows) {
    const std::string_view url = row.name;
    FUZZ_CHECK(row.kind == "url" && row.size == static_cast<int64_t>(url.size()));
    FUZZ_CHECK(url.starts_with("http://") || url.starts_with("https://"));
    const size_t at = doc.find(url, from);
    FUZZ_CHECK(at != std::string_view::npos);
    for (char c : url) FUZZ_CHECK(!IsStop(c));
    from = at + url.size();
    FUZZ_CHECK(from == size || IsStop(doc[from]));
  }
  return 0;
}
