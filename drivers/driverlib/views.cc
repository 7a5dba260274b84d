/*
 * Builds rows for the listings of document views, each a Resource with a name, a kind and a size.
 * "kv" rows pair a label with a value and count the value's bytes. "json" section rows record a
 * trimmed non-scalar value as served bytes in Children. RawObject, RawField and RawAtPath read
 * top-level JSON fields as raw text and descend one object per key. AppendContainers turns a JSON
 * array of {name, image} records into one served "json" row each.
 */
#include "drivers/driverlib/views.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "drivers/driverlib/json_tree.h"
#include "util/json.h"
#include "util/text.h"

namespace driverlib {

// KV("port", "8080") gives the row "port: 8080" of kind kv and size 4, the value's length only.
Resource KV(std::string_view label, std::string_view value) {
  std::string name;
  name.reserve(label.size() + 2 + value.size());
  name.append(label).append(": ").append(value);
  return {std::move(name), "kv", static_cast<int64_t>(value.size())};
}

void AppendKV(std::vector<Resource>* rows, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  rows->push_back(KV(name, value));
}

void AppendCount(std::vector<Resource>* rows, std::string_view name, std::optional<int64_t> value) {
  if (!value) return;
  // Zero still gets a row, since its text "0" is not empty; only a missing value is skipped.
  AppendKV(rows, name, fmt::format("{}", *value));
}

std::string_view TrimmedBytes(std::string_view value) { return util::TrimSpace(value); }

std::optional<SectionRow> Section(std::string_view name, std::string_view value) {
  std::string_view trimmed = util::TrimSpace(value);
  // Blank values and values classified as "scalar" get no section row.
  if (trimmed.empty() || ClassifyJSON(trimmed) == "scalar") return std::nullopt;
  return SectionRow{{std::string(name), "json", static_cast<int64_t>(trimmed.size())}, trimmed};
}

void AppendSection(std::vector<Resource>* rows, Children* children, std::string_view name,
                   std::string_view value) {
  std::optional<SectionRow> s = Section(name, value);
  if (!s) return;
  (*children)[s->row.name] = s->bytes;
  rows->push_back(std::move(s->row));
}

RawTable RawObject(std::string_view value) {
  util::Result<RawTable> fields = TopFields(value);
  // A value that is not an object, or fails to parse, yields an empty table, so every later lookup
  // simply misses.
  return fields.ok() ? std::move(fields).value() : RawTable();
}

std::optional<std::string_view> RawField(const RawTable& table, std::string_view key) {
  auto it = table.find(std::string(key));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// For keys {"a", "b"}, this returns the raw text of field b inside the object held in field a; no
// keys give nothing.
std::optional<std::string_view> RawAtPath(const RawTable& table,
                                          std::span<const std::string_view> keys) {
  if (keys.empty()) return std::nullopt;
  RawTable inner;
  const RawTable* current = &table;
  for (size_t i = 0;; ++i) {
    std::optional<std::string_view> v = RawField(*current, keys[i]);
    if (!v || i + 1 == keys.size()) return v;
    inner = RawObject(*v);
    current = &inner;
  }
}

std::vector<std::string> SortedStringKeys(const StringTable& table) {
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& [k, v] : table) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void AppendContainers(std::vector<Resource>* rows, Children* children,
                      std::string_view container_list, const StringTable& status_by_name) {
  auto doc = json::Document::Parse(container_list);
  if (!doc.ok()) return;
  json::Value list = doc->root();
  // Null, like any other non-array value, yields no rows.
  if (!list.is_array()) return;  // null is an empty list, anything else does not read

  struct Entry {
    ContainerSummary summary;
    std::string_view raw;
  };
  std::vector<Entry> entries;
  constexpr std::array<std::string_view, 2> kFields = {"name", "image"};
  for (const json::Value& element : list.Elements()) {
    Entry e{{}, element.raw()};
    std::string* dest[] = {&e.summary.name, &e.summary.image};
    util::Status st = json::FillRecord(element, kFields, [&](size_t f, const json::Value& v) {
      return json::ReadString(v, kFields[f], dest[f]);
    });
    if (!st.ok()) return;  // one bad element spoils the whole list
    entries.push_back(std::move(e));
  }

  for (const Entry& e : entries) {
    // For example, "container web: nginx", followed by " (running)" when status_by_name holds
    // "running" for "web".
    std::string label = fmt::format("container {}: {}", e.summary.name, e.summary.image);
    if (auto it = status_by_name.find(e.summary.name); it != status_by_name.end()) {
      label += fmt::format(" ({})", it->second);
    }
    // The served bytes are the element's own raw JSON, trimmed, and the row's size counts exactly
    // those bytes.
    std::string_view bytes = util::TrimSpace(e.raw);
    (*children)[label] = bytes;
    rows->push_back({std::move(label), "json", static_cast<int64_t>(bytes.size())});
  }
}

}  // namespace driverlib
