#include "drivers/csv_driver/csv_driver.h"

#include <algorithm>
#include <charconv>
#include <memory>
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

namespace {

// "[i]" without a formatter's string per row.
std::string RowName(size_t i) {
  char buf[24] = "[";
  char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, i).ptr;
  *end++ = ']';
  return std::string(buf, end);
}

// Finds a row's bytes from its name: "[headers]", or "[i]" re-read from where
// record i starts and encoded again. A million records would otherwise cost a
// table of their names and a second copy of the document as JSON, neither of
// which most rows are ever asked for.
class RecordChildren {
 public:
  RecordChildren(std::string_view document, std::vector<size_t> starts,
                 std::span<const std::string> names, std::string header)
      : document_(document), starts_(std::move(starts)), encoder_(names), header_(std::move(header)) {}

  std::optional<std::string_view> Find(std::string_view name) {
    if (name == "[headers]") return header_;
    size_t i = 0;
    if (name.size() < 3 || name.front() != '[' || name.back() != ']') return std::nullopt;
    std::string_view digits = name.substr(1, name.size() - 2);
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (ec != std::errc() || end != digits.data() + digits.size() || i >= starts_.size()) {
      return std::nullopt;
    }
    Reader reader(document_.substr(starts_[i]));
    if (util::Result<bool> more = reader.Next(&fields_); !more.ok() || !*more) return std::nullopt;
    scratch_.clear();
    encoder_.Append(&scratch_, fields_);
    return scratch_;
  }

 private:
  std::string_view document_;
  std::vector<size_t> starts_;
  RowEncoder encoder_;
  std::string header_;
  std::vector<std::string_view> fields_;
  std::string scratch_;
};

}  // namespace

util::Result<driverlib::Listing> listCSV(std::string_view document) {
  if (util::TrimSpace(document).empty()) return driverlib::Listing{};

  // Every record is encoded as it is read, to learn its size, into a buffer
  // used again for the next; where it starts is kept to encode it again when
  // asked for. An error later on throws all of it away, so no record of a
  // broken document is ever listed.
  Reader reader(document);
  std::vector<std::string_view> fields;
  std::vector<std::string> names;
  size_t header_fields = 0;
  std::optional<RowEncoder> encoder;
  std::string payload;
  std::vector<size_t> starts;
  driverlib::Listing out;
  for (;;) {
    const size_t start = reader.offset();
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
      // Reserved once for a record per line: growing these by doubling would
      // copy them and touch fresh memory twice over.
      size_t lines = std::count(document.begin(), document.end(), '\n') + 1;
      starts.reserve(lines);
      out.rows.reserve(lines + 3);
      out.rows.resize(3);
      continue;
    }
    payload.clear();
    encoder->Append(&payload, fields);
    driverlib::Resource& row = out.rows.emplace_back();
    row.name = RowName(starts.size());
    row.kind = "json";
    row.size = static_cast<int64_t>(payload.size());
    starts.push_back(start);
  }
  if (!encoder) return driverlib::Listing{};

  std::string header = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) header.push_back(',');
    json::AppendString(&header, names[i]);
  }
  header.push_back(']');
  out.rows[0] = driverlib::KV("rows", fmt::format("{}", starts.size()));
  out.rows[1] = driverlib::KV("columns", fmt::format("{}", header_fields));
  out.rows[2] = {"[headers]", "json", static_cast<int64_t>(header.size())};
  auto children = std::make_shared<RecordChildren>(document, std::move(starts), names, std::move(header));
  out.lookup = [children](std::string_view name) { return children->Find(name); };
  return out;
}

}  // namespace csv_driver
