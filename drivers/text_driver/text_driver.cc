#include "drivers/text_driver/text_driver.h"

#include "drivers/driverlib/byte_pattern.h"

namespace text_driver {
namespace {

const RE2& urlPattern() {
  static const auto re = driverlib::CompileBytePattern(R"(https?://[^\s'">]+)");
  return *re;
}

// The number of matches of urlPattern, found without it: a scheme followed
// by at least one byte that is not a stop byte, the match running to the next
// stop byte. Counting only what will match keeps the row reservation within
// what the listing needs, whatever the document repeats.
size_t CountURLs(std::string_view doc) {
  auto stop = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\'' || c == '"' ||
           c == '>';
  };
  size_t count = 0;
  for (size_t at = doc.find("http"); at != std::string_view::npos; at = doc.find("http", at)) {
    std::string_view rest = doc.substr(at + 4);
    size_t scheme = rest.starts_with("://")    ? 3
                    : rest.starts_with("s://") ? 4
                                               : std::string_view::npos;
    if (scheme == std::string_view::npos || scheme == rest.size() || stop(rest[scheme])) {
      ++at;
      continue;
    }
    ++count;
    at += 4 + scheme;
    while (at < doc.size() && !stop(doc[at])) ++at;
  }
  return count;
}

}  // namespace

void Run() { driverlib::Run("Text driver", listURLs); }

util::Result<driverlib::Listing> listURLs(std::string_view document) {
  driverlib::Listing out;
  // Reserving up front spares the row list its repeated growth on documents
  // with millions of links.
  out.rows.reserve(CountURLs(document));
  driverlib::ForEachMatch<1>(urlPattern(), document, [&](const auto& g) {
    out.rows.push_back({std::string(g[0]), "url", static_cast<int64_t>(g[0].size())});
  });
  return out;
}

}  // namespace text_driver
