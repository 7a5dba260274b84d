#include "drivers/csv_driver/csv_driver.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "drivers/csv_driver/csv_reader.h"
#include "drivers/driverlib/views.h"
#include "util/json.h"
#include "util/text.h"

namespace csv_driver {
namespace {

// Names taken in one object, on top of an optional set shared by every object.
class NameSet {
 public:
  explicit NameSet(const NameSet* base = nullptr) : base_(base) {}

  bool Contains(const std::string& name) const {
    return names_.contains(name) || (base_ != nullptr && base_->Contains(name));
  }

  void Add(std::string name) { names_.insert(std::move(name)); }

  // The candidate, or the candidate with the first free " (k)", k ≥ 2; taken.
  std::string Take(std::string candidate) {
    if (Contains(candidate)) {
      // Names are never given back, so the first free suffix only grows.
      int& k = next_suffix_.try_emplace(candidate, 2).first->second;
      std::string name;
      do {
        name = fmt::format("{} ({})", candidate, k++);
      } while (Contains(name));
      candidate = std::move(name);
    }
    names_.insert(candidate);
    return candidate;
  }

 private:
  const NameSet* base_;
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, int> next_suffix_;
};

// Writes record objects with the column keys encoded once.
class RowEncoder {
 public:
  explicit RowEncoder(std::span<const std::string> names) {
    keys_.reserve(names.size());
    for (const std::string& name : names) {
      taken_.Add(name);
      keys_.push_back(jsonString(name) + ":");
    }
  }

  // Bytes that a full record takes beyond its cells, escapes aside.
  size_t Overhead() const {
    size_t n = 2;
    for (const std::string& k : keys_) n += k.size() + 3;
    return n;
  }

  void Append(std::string* out, std::span<const std::string_view> record) const {
    out->push_back('{');
    size_t i = 0;
    for (; i < record.size() && i < keys_.size(); ++i) {
      if (i > 0) out->push_back(',');
      out->append(keys_[i]);
      json::AppendString(out, record[i]);
    }
    if (i < record.size()) {
      NameSet extra(&taken_);
      for (; i < record.size(); ++i) {
        if (i > 0) out->push_back(',');
        json::AppendString(out, extra.Take(fmt::format("column {}", i + 1)));
        out->push_back(':');
        json::AppendString(out, record[i]);
      }
    }
    out->push_back('}');
  }

 private:
  NameSet taken_;
  std::vector<std::string> keys_;
};

}  // namespace

void Run() { driverlib::Run("CSV driver", listCSV); }

std::vector<std::string> columnNames(std::span<const std::string_view> header) {
  NameSet taken;
  std::vector<std::string> names;
  names.reserve(header.size());
  for (size_t i = 0; i < header.size(); ++i) {
    std::string_view trimmed = util::TrimSpace(header[i]);
    names.push_back(taken.Take(trimmed.empty() ? fmt::format("column {}", i + 1)
                                               : std::string(trimmed)));
  }
  return names;
}

std::string rowObject(std::span<const std::string> names,
                      std::span<const std::string_view> record) {
  std::string out;
  RowEncoder(names).Append(&out, record);
  return out;
}

std::string jsonString(std::string_view value) { return json::Quote(value); }

util::Result<driverlib::Listing> listCSV(std::string_view document) {
  if (util::TrimSpace(document).empty()) return driverlib::Listing{};

  // Every record is encoded as it is read, into one buffer; an error later on
  // throws all of it away, so no record of a broken document is ever listed.
  Reader reader(document);
  std::vector<std::string_view> fields;
  std::vector<std::string> names;
  size_t header_fields = 0;
  std::optional<RowEncoder> encoder;
  std::string payloads;
  std::vector<size_t> ends;
  for (;;) {
    util::Result<bool> more = reader.Next(&fields);
    if (!more.ok()) {
      return util::Error{fmt::format(
          "cannot parse the CSV document: expected comma-separated records, got {} bytes with "
          "error: {}",
          document.size(), more.text())};
    }
    if (!*more) break;
    if (!encoder) {
      header_fields = fields.size();
      names = columnNames(fields);
      encoder.emplace(names);
      // Growing a buffer this large by doubling costs more than the encoding;
      // the guess is capped for wide headers over short records.
      size_t lines = std::count(document.begin(), document.end(), '\n') + 1;
      payloads.reserve(std::min(document.size() + lines * encoder->Overhead(), 3 * document.size()));
      continue;
    }
    encoder->Append(&payloads, fields);
    ends.push_back(payloads.size());
  }
  if (!encoder) return driverlib::Listing{};

  driverlib::Listing out;
  out.rows.reserve(ends.size() + 3);
  out.children.reserve(ends.size() + 1);
  driverlib::AppendKV(&out.rows, "rows", fmt::format("{}", ends.size()));
  driverlib::AppendKV(&out.rows, "columns", fmt::format("{}", header_fields));

  std::string header = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) header.push_back(',');
    json::AppendString(&header, names[i]);
  }
  header.push_back(']');
  std::string_view header_bytes = out.Keep(std::move(header));
  out.rows.push_back({"[headers]", "json", static_cast<int64_t>(header_bytes.size())});
  out.children["[headers]"] = header_bytes;

  std::string_view all = out.Keep(std::move(payloads));
  size_t begin = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    std::string_view payload = all.substr(begin, ends[i] - begin);
    begin = ends[i];
    std::string name = fmt::format("[{}]", i);
    out.children.emplace(name, payload);
    out.rows.push_back({std::move(name), "json", static_cast<int64_t>(payload.size())});
  }
  return out;
}

}  // namespace csv_driver
