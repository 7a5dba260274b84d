// The PDF driver's listing on any bytes: it fails only without a version
// header; otherwise "version", maybe "pages", then distinct links.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "drivers/pdf_driver/pdf_driver.h"
#include "util/fuzz_check.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  util::Result<driverlib::Listing> listing = pdf_driver::listPDF(doc);
  // Blank is judged with the same trim listPDF uses, so a blank input must never fail.
  const bool blank = util::TrimSpace(doc).empty();
  if (!listing.ok()) {
    FUZZ_CHECK(!blank);
    FUZZ_CHECK(listing.text().starts_with("cannot preview the PDF: "));
    return 0;
  }
  const auto& rows = listing->rows;
  if (blank) {
    FUZZ_CHECK(rows.empty());
    return 0;
  }
  // The rows come in a fixed order: version first, an optional pages row, then only url rows.
  FUZZ_CHECK(!rows.empty() && rows[0].name.starts_with("version: "));
  size_t i = 1;
  if (i < rows.size() && rows[i].name.starts_with("pages: ")) ++i;
  std::set<std::string> links;
  for (; i < rows.size(); ++i) {
    // Each url row's size equals its link length, each link appears verbatim in the input, and the
    // set insert catches any link listed twice.
    FUZZ_CHECK(rows[i].kind == "url" && rows[i].size == static_cast<int64_t>(rows[i].name.size()));
    FUZZ_CHECK(rows[i].name.starts_with("http://") || rows[i].name.starts_with("https://"));
    FUZZ_CHECK(doc.find(rows[i].name) != std::string_view::npos);
    FUZZ_CHECK(links.insert(rows[i].name).second);
  }
  return 0;
}
