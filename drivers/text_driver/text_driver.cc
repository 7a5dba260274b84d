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
  ForEachMatch<1>(urlPattern(), document, [&](const auto& g) {
    out.rows.push_back({std::string(g[0]), "url", static_cast<int64_t>(g[0].size())});
  });
  return out;
}

}  // namespace text_driver
