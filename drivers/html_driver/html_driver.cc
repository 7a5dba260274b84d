#include "drivers/html_driver/html_driver.h"

#include "drivers/driverlib/byte_pattern.h"
#include "drivers/driverlib/views.h"
#include "drivers/html_driver/char_refs.h"
#include "util/text.h"

namespace html_driver {
namespace {

using driverlib::CompileBytePattern;
using driverlib::ForEachMatch;

const RE2& titlePattern() {
  static const auto re = CompileBytePattern(R"((?is)<title[^>]*>(.*?)</title>)");
  return *re;
}

// Under (?i) on UTF-8 text "s" also matches U+017F (long s, bytes C5 BF); on
// bytes that character must be spelled out, without folding its two bytes.
const RE2& linkPattern() {
  static const auto re = CompileBytePattern(
      "(?i)(?:href|(?:s|(?-i:\xC5\xBF))rc)\\s*=\\s*[\"']?"
      "(http(?:s|(?-i:\xC5\xBF))?://[^\"'\\s>]+)");
  return *re;
}

// Splits at runs of Unicode white space and joins the pieces with one blank.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    util::Rune r = util::DecodeRune(s.substr(i));
    if (util::IsSpace(r.cp)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace

void Run() { driverlib::Run("HTML driver", listHTML); }

std::string pageTitle(std::string_view document) {
  auto m = driverlib::FirstMatch<2>(titlePattern(), document);
  return m ? CollapseSpace(DecodeCharRefs((*m)[1])) : std::string();
}

util::Result<driverlib::Listing> listHTML(std::string_view document) {
  driverlib::Listing out;
  if (util::TrimSpace(document).empty()) return out;
  driverlib::AppendKV(&out.rows, "title", pageTitle(document));
  driverlib::DistinctLinks links(&out.rows);
  ForEachMatch<2>(linkPattern(), document, [&](const auto& g) { links.Add(DecodeCharRefs(g[1])); });
  return out;
}

}  // namespace html_driver
