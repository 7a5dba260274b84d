// The HTML driver's listing on any bytes: the title row first, then distinct
// http and https links, each row's size its name's length.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "drivers/html_driver/html_driver.h"
#include "util/fuzz_check.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const std::string title = html_driver::pageTitle(doc);
  FUZZ_CHECK(title.find("  ") == std::string::npos);
  FUZZ_CHECK(title.empty() || (title.front() != ' ' && title.back() != ' '));

  util::Result<driverlib::Listing> listing = html_driver::listHTML(doc);
  FUZZ_CHECK(listing.ok());
  std::set<std::string> links;
  for (size_t i = 0; i < listing->rows.size(); ++i) {
    const driverlib::Resource& row = listing->rows[i];
    if (i == 0 && !title.empty()) {
      FUZZ_CHECK(row.name == "title: " + title && row.kind == "kv");
      continue;
    }
    FUZZ_CHECK(row.kind == "url" && row.size == static_cast<int64_t>(row.name.size()));
    FUZZ_CHECK(util::AsciiLower(row.name.substr(0, 4)) ==
               "http");  // the attribute match ignores case
    FUZZ_CHECK(links.insert(row.name).second);
  }
  return 0;
}
