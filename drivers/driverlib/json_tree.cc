#include "drivers/driverlib/json_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

struct Member {
  std::string_view name;  // decoded
  std::string_view raw;
};

// Members in ascending byte order of their names, keeping the last of
// duplicates. Names are views of the document where they need no decoding,
// else of strings kept in *decoded.
std::vector<Member> SortedMembers(const json::Value& object, std::deque<std::string>* decoded) {
  std::vector<Member> members;
  members.reserve(object.size());
  std::string scratch;
  object.ForEachMember([&](const json::Value::Member& m) {
    std::string_view name = m.key.str(&scratch);
    if (!scratch.empty() && name.data() == scratch.data()) {
      name = decoded->emplace_back(std::move(scratch));
      scratch = std::string();
    }
    members.push_back({name, m.value.raw()});
  });
  auto by_name = [](const Member& a, const Member& b) { return a.name < b.name; };
  // Documents written by programs often have their keys in order already.
  if (!std::is_sorted(members.begin(), members.end(), by_name)) {
    std::stable_sort(members.begin(), members.end(), by_name);
  }
  auto last = std::unique(members.rbegin(), members.rend(),
                          [](const Member& a, const Member& b) { return a.name == b.name; });
  members.erase(members.begin(), last.base());
  return members;
}

// The bytes of a listing's "json" rows, found from the row name: a table of
// names would cost more than the rows themselves for a large document.
struct ObjectChildren {
  std::deque<std::string> decoded;  // names that are not views of the document
  std::vector<Member> members;      // in ascending order of name

  // Containers only, as their trimmed text.
  std::optional<std::string_view> Find(std::string_view name) const {
    auto it = std::lower_bound(members.begin(), members.end(), name,
                               [](const Member& m, std::string_view n) { return m.name < n; });
    if (it == members.end() || it->name != name) return std::nullopt;
    std::string_view trimmed = util::TrimSpace(it->raw);
    if (ClassifyJSON(trimmed) == "scalar") return std::nullopt;
    return trimmed;
  }
};

// DescribeChild's row passed to `add`, with `scratch` for a "kv" row's name;
// true for a row that serves its value.
bool AddChildRow(std::string_view key, std::string_view value, std::string* scratch,
                 const AddRow& add) {
  std::string_view trimmed = util::TrimSpace(value);
  auto size = static_cast<int64_t>(trimmed.size());
  if (ClassifyJSON(trimmed) != "scalar") {
    add(key, "json", size);
    return true;
  }
  scratch->assign(key);
  *scratch += ": ";
  *scratch += RenderScalar(value);
  add(*scratch, "kv", size);
  return false;
}

struct ArrayChildren {
  std::vector<std::string_view> served;  // by index; empty for "kv" rows

  // Row names are "[" and the index in decimal, without leading zeros, and "]".
  std::optional<std::string_view> Find(std::string_view name) const {
    if (name.size() < 3 || name.front() != '[' || name.back() != ']') return std::nullopt;
    const std::string_view digits = name.substr(1, name.size() - 2);
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    size_t i = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (i >= served.size() || served[i].empty()) return std::nullopt;
    return served[i];
  }
};

util::Error ObjectError(std::string_view document, const Parsed& doc) {
  return util::Error{fmt::format(
      "cannot parse JSON object: expected a well-formed object, got {} bytes with error: {}",
      document.size(), ParseProblem(doc, json::Type::kObject))};
}

util::Result<RawTable> TopFieldsOf(std::string_view document, const Parsed& doc) {
  if (!doc.ok() || !doc->root().is_object()) return ObjectError(document, doc);
  std::deque<std::string> decoded;
  RawTable table;
  for (const Member& m : SortedMembers(doc->root(), &decoded))
    table.emplace_hint(table.end(), m.name, m.raw);
  return table;
}

// The listings take the parse over and drop it once the raw values are picked
// out, so that its nodes and the rows are never held at the same time.
util::Result<Listing> ObjectListing(std::string_view document, Parsed doc) {
  if (!doc.ok() || !doc->root().is_object()) return ObjectError(document, doc);
  auto children = std::make_shared<ObjectChildren>();
  children->members = SortedMembers(doc->root(), &children->decoded);
  doc = util::Error{};
  // The rows are made as the listing is written: a record per member of a
  // large object costs more than making its row.
  Listing out;
  const std::vector<Member>& members = children->members;
  if (std::any_of(members.begin(), members.end(),
                  [](const Member& m) { return ClassifyJSON(m.raw) != "scalar"; })) {
    out.lookup = [children](std::string_view name) { return children->Find(name); };
  }
  out.more_rows = [children](const AddRow& add) {
    std::string scratch;
    for (const Member& m : children->members) AddChildRow(m.name, m.raw, &scratch, add);
  };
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
  auto children = std::make_shared<ArrayChildren>();
  children->served.resize(elements.size());
  bool any = false;
  Listing out;
  out.rows.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    ChildRow c = DescribeChild(fmt::format("[{}]", i), elements[i]);
    if (c.servable) {
      children->served[i] = util::TrimSpace(elements[i]);
      any = true;
    }
    out.rows.push_back(std::move(c.row));
  }
  if (any) out.lookup = [children](std::string_view name) { return children->Find(name); };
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
  return TopFieldsOf(document, json::Document::Parse(document, json::Keep::kTopLevel));
}

ChildRow DescribeChild(std::string_view key, std::string_view value) {
  ChildRow c;
  std::string scratch;
  c.servable = AddChildRow(key, value, &scratch,
                           [&c](std::string_view name, std::string_view kind, int64_t size) {
                             c.row = {std::string(name), std::string(kind), size};
                           });
  return c;
}

util::Result<Listing> ListGenericJSON(std::string_view document) {
  util::Result<Listing> out = ListGenericJSONStreamed(document);
  if (out.ok()) out->TakeMoreRows();
  return out;
}

util::Result<Listing> ListGenericJSONStreamed(std::string_view document) {
  // One parse serves both the envelope test and the listing.
  std::string_view kind = ClassifyJSON(document);
  if (kind == "scalar") return listScalar(document);  // never an envelope
  Parsed doc = json::Document::Parse(document, json::Keep::kTopLevel);
  if (doc.ok()) {
    if (DriverReadError e = DecodeDriverReadError(doc->root()); e.is_envelope) {
      return util::Error{std::move(e.message)};
    }
  }
  return kind == "array" ? ArrayListing(document, std::move(doc))
                         : ObjectListing(document, std::move(doc));
}

util::Result<Listing> listObjectFields(std::string_view document) {
  util::Result<Listing> out =
      ObjectListing(document, json::Document::Parse(document, json::Keep::kTopLevel));
  if (out.ok()) out->TakeMoreRows();
  return out;
}

util::Result<Listing> listArrayElements(std::string_view document) {
  return ArrayListing(document, json::Document::Parse(document, json::Keep::kTopLevel));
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
