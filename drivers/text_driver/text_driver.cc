#include "drivers/text_driver/text_driver.h"

#include "drivers/text_driver/byte_pattern.h"

namespace text_driver {
namespace {

const RE2& urlPattern() {
  static const auto re = CompileBytePattern(R"(https?://[^\s'">]+)");
  return *re;
}

}  // namespace

void Run() { driverlib::Run("Text driver", listURLs); }

util::Result<driverlib::Listing> listURLs(std::string_view document) {
  driverlib::Listing out;
  // Every match starts with "http"; counting those first spares the row list
  // its repeated growth on documents with millions of links.
  size_t candidates = 0;
  for (size_t at = document.find("http"); at != std::string_view::npos; at = document.find("http", at + 4)) {
    ++candidates;
  }
  out.rows.reserve(candidates);
  ForEachMatch<1>(urlPattern(), document, [&](const auto& g) {
    out.rows.push_back({std::string(g[0]), "url", static_cast<int64_t>(g[0].size())});
  });
  return out;
}

}  // namespace text_driver
