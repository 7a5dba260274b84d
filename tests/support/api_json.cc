/*
 * Turns the host's JSON reply bodies into ApiRow values or single text members. Each call parses
 * its body afresh, and RowNamed searches the list that RowsOf returned.
 */
#include "tests/support/api_json.h"

#include "util/json.h"

namespace itest {

std::optional<std::vector<ApiRow>> RowsOf(std::string_view body) {
  auto doc = json::Document::Parse(body);
  if (!doc.ok()) return std::nullopt;
  json::Value rows = doc->root().Find("resources");
  if (!rows.found() || !rows.is_array()) return std::nullopt;
  std::vector<ApiRow> out;
  rows.ForEachElement([&](const json::Value& r) {
    ApiRow row;
    row.name = r.Find("name").str();
    row.kind = r.Find("kind").str();
    row.size = std::stoll(std::string(r.Find("size").raw()));
    // The handle is optional: a row without one keeps an empty handle.
    if (auto h = r.Find("handle"); h.found()) row.handle = h.str();
    out.push_back(std::move(row));
  });
  return out;
}

ApiRow RowNamed(const std::optional<std::vector<ApiRow>>& rows, std::string_view name) {
  if (rows) {
    for (const auto& r : *rows) {
      if (r.name == name) return r;
    }
  }
  // A missing list or an unmatched name gives default fields: empty strings and size 0.
  return {};
}

std::string TextMember(std::string_view body, std::string_view name) {
  auto doc = json::Document::Parse(body);
  if (!doc.ok()) return "";
  json::Value v = doc->root().Find(name);
  return v.found() ? v.str() : "";
}

}  // namespace itest
