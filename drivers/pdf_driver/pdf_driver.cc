/*
 * Lists what a PDF shows in its raw bytes by regex matching: a version header searched only within
 * the leading bytes, then page and URI scans over the whole document. Each pattern is compiled
 * once on first use and kept in a function-local static.
 */
#include "drivers/pdf_driver/pdf_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "drivers/driverlib/byte_pattern.h"
#include "drivers/driverlib/views.h"
#include "util/text.h"

namespace pdf_driver {
namespace {

using driverlib::CompileBytePattern;

const RE2& headerPattern() {
  static const auto re = CompileBytePattern(R"(%PDF-(\d+\.\d+))");
  return *re;
}

const RE2& pagePattern() {
  // The \b stops /Pages and /PageLabel from counting, while any whitespace between /Type and
  // /Page, or none, is accepted.
  static const auto re = CompileBytePattern(R"(/Type\s*/Page\b)");
  return *re;
}

const RE2& uriPattern() {
  // Skips spaces after the parenthesis and captures an http or https link up to the first ')' or
  // whitespace.
  static const auto re = CompileBytePattern(R"(/URI\s*\(\s*(https?://[^)\s]+))");
  return *re;
}

}  // namespace

void Run() { driverlib::Run("PDF driver", listPDF); }

util::Result<driverlib::Listing> listPDF(std::string_view document) {
  driverlib::Listing out;
  if (util::TrimSpace(document).empty()) return out;

  // Cutting the head first means a header straddling the limit keeps only its leading digits:
  // "%PDF-1.45" ending at byte 1025 yields 1.4.
  auto head = document.substr(0, std::min(document.size(), headerSearchLimit));
  auto version = driverlib::FirstMatch<2>(headerPattern(), head);
  if (!version) {
    return util::Error{fmt::format(
        "cannot preview the PDF: expected a %PDF- version header within the first {} bytes, "
        "got {} bytes without one",
        headerSearchLimit, document.size())};
  }
  driverlib::AppendKV(&out.rows, "version", (*version)[1]);

  int64_t pages = 0;
  // Every match counts as a page, anywhere in the document, not only within the head.
  driverlib::ForEachMatch<1>(pagePattern(), document, [&](const auto&) { ++pages; });
  if (pages > 0) driverlib::AppendCount(&out.rows, "pages", pages);

  driverlib::DistinctLinks links(&out.rows);
  driverlib::ForEachMatch<2>(uriPattern(), document,
                             [&](const auto& g) { links.Add(std::string(g[1])); });
  return out;
}

}  // namespace pdf_driver
