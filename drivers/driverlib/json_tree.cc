#include "drivers/driverlib/json_tree.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "drivers/driverlib/envelope.h"
#include "util/format.h"
#include "util/json.h"
#include "util/text.h"

namespace driverlib {
namespace {

using Parsed = util::Result<json::Document>;

// The parser's error, or a type mismatch in its place, for the parse messages.
std::string ParseProblem(const Parsed& doc, json::Type want) {
  if (!doc.ok()) return doc.text();
  return fmt::format("expected a JSON {}, got {}", json::TypeName(want),
                     json::TypeName(doc->root().type()));
}

using MemberList = std::vector<std::pair<std::string, std::string_view>>;

// Members in ascending byte order of their names, keeping the last of duplicates.
MemberList SortedMembers(const json::Value& object) {
  MemberList members;
  members.reserve(object.size());
  object.ForEachMember(
      [&](const json::Value::Member& m) { members.emplace_back(m.key.str(), m.value.raw()); });
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto last = std::unique(members.rbegin(), members.rend(),
                          [](const auto& a, const auto& b) { return a.first == b.first; });
  members.erase(members.begin(), last.base());
  return members;
}

util::Error ObjectError(std::string_view document, const Parsed& doc) {
  return util::Error{fmt::format(
      "cannot parse JSON object: expected a well-formed object, got {} bytes with error: {}",
      document.size(), ParseProblem(doc, json::Type::kObject))};
}

util::Result<RawTable> TopFieldsOf(std::string_view document, const Parsed& doc) {
  if (!doc.ok() || !doc->root().is_object()) return ObjectError(document, doc);
  MemberList members = SortedMembers(doc->root());
  return RawTable(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
}

void AddChild(Listing* out, std::string_view key, std::string_view value) {
  ChildRow c = DescribeChild(key, value);
  if (c.servable) out->children[c.row.name] = util::TrimSpace(value);
  out->rows.push_back(std::move(c.row));
}

// The listings take the parse over and drop it once the raw values are picked
// out, so that its nodes and the rows are never held at the same time.
util::Result<Listing> ObjectListing(std::string_view document, Parsed doc) {
  if (!doc.ok() || !doc->root().is_object()) return ObjectError(document, doc);
  MemberList members = SortedMembers(doc->root());
  doc = util::Error{};
  Listing out;
  out.rows.reserve(members.size());
  out.children.reserve(members.size());
  for (const auto& [name, raw] : members) AddChild(&out, name, raw);
  return out;
}

util::Result<Listing> ArrayListing(std::string_view document, Parsed doc) {
  if (!doc.ok() || !doc->root().is_array()) {
    return util::Error{fmt::format(
        "cannot parse JSON array: expected a well-formed array, got {} bytes with error: {}",
        document.size(), ParseProblem(doc, json::Type::kArray))};
  }
  std::vector<std::string_view> elements;
  elements.reserve(doc->root().size());
  doc->root().ForEachElement([&](const json::Value& v) { elements.push_back(v.raw()); });
  doc = util::Error{};
  Listing out;
  out.rows.reserve(elements.size());
  out.children.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) AddChild(&out, fmt::format("[{}]", i), elements[i]);
  return out;
}

}  // namespace

std::string_view ClassifyJSON(std::string_view raw) {
  std::string_view t = util::TrimSpace(raw);
  if (t.empty()) return "scalar";
  if (t.front() == '{') return "object";
  if (t.front() == '[') return "array";
  return "scalar";
}

std::string RenderScalar(std::string_view value) {
  std::string_view trimmed = util::TrimSpace(value);
  if (!trimmed.empty() && trimmed.front() == '"') {
    Parsed doc = json::Document::Parse(value);
    if (doc.ok() && doc->root().is_string()) {
      std::string text = doc->root().str();
      if (!text.empty()) return text;
    }
  }
  return std::string(trimmed);
}

util::Result<RawTable> TopFields(std::string_view document) {
  return TopFieldsOf(document, json::Document::Parse(document));
}

ChildRow DescribeChild(std::string_view key, std::string_view value) {
  std::string_view trimmed = util::TrimSpace(value);
  auto size = static_cast<int64_t>(trimmed.size());
  if (ClassifyJSON(trimmed) != "scalar") return {{std::string(key), "json", size}, true};
  std::string name(key);
  name += ": ";
  name += RenderScalar(value);
  return {{std::move(name), "kv", size}, false};
}

util::Result<Listing> ListGenericJSON(std::string_view document) {
  // One parse serves both the envelope test and the listing.
  std::string_view kind = ClassifyJSON(document);
  if (kind == "scalar") return listScalar(document);  // never an envelope
  Parsed doc = json::Document::Parse(document);
  if (doc.ok()) {
    if (DriverReadError e = DecodeDriverReadError(doc->root()); e.is_envelope) {
      return util::Error{std::move(e.message)};
    }
  }
  return kind == "array" ? ArrayListing(document, std::move(doc))
                         : ObjectListing(document, std::move(doc));
}

util::Result<Listing> listObjectFields(std::string_view document) {
  return ObjectListing(document, json::Document::Parse(document));
}

util::Result<Listing> listArrayElements(std::string_view document) {
  return ArrayListing(document, json::Document::Parse(document));
}

util::Result<Listing> listScalar(std::string_view document) {
  std::string_view trimmed = util::TrimSpace(document);
  if (trimmed.empty()) return Listing{};
  if (!json::Document::Parse(trimmed).ok()) {
    return util::Error{fmt::format(
        "cannot parse JSON document: expected an object, array, or scalar, got {} bytes that "
        "are not valid JSON: {}",
        document.size(), util::QuotePrefix(trimmed, 80))};
  }
  Listing out;
  out.rows.push_back({RenderScalar(trimmed), "kv", static_cast<int64_t>(trimmed.size())});
  return out;
}

}  // namespace driverlib
