#include "drivers/csv_driver/csv_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "drivers/csv_driver/csv_reader.h"
#include "drivers/csv_driver/csv_scan.h"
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

  // Each column's key as written, quotes and colon included.
  std::vector<size_t> KeyLengths() const {
    std::vector<size_t> out;
    for (const std::string& k : keys_) out.push_back(k.size());
    return out;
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

void Run() { driverlib::Run("CSV driver", listCSVStreamed); }

std::vector<std::string> columnNames(std::span<const std::string_view> header) {
  NameSet taken;
  std::vector<std::string> names;
  names.reserve(header.size());
  for (size_t i = 0; i < header.size(); ++i) {
    std::string_view trimmed = util::TrimSpace(header[i]);
    names.push_back(
        taken.Take(trimmed.empty() ? fmt::format("column {}", i + 1) : std::string(trimmed)));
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

// "[i]" without a formatter's string per row; the view lasts while `buf` does.
std::string_view RowName(size_t i, char (&buf)[24]) {
  buf[0] = '[';
  char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, i).ptr;
  *end++ = ']';
  return std::string_view(buf, static_cast<size_t>(end - buf));
}

// The records of a document that read whole. A record's row is made, and its
// bytes found, from where it starts, re-read and encoded again: a million
// records would otherwise cost a record per row, a table of their names and a
// second copy of the document as JSON, while most rows are never asked for.
class Records {
 public:
  Records(std::string_view document, ScannedRecords records, std::span<const std::string> names,
          std::string header)
      : document_(document),
        records_(std::move(records)),
        encoder_(names),
        header_(std::move(header)) {}

  // "[i]" and the size of its object, for every record in order.
  void List(const driverlib::AddRow& add) {
    char name[24];
    for (size_t i = 0; i < records_.size(); ++i) {
      int64_t size = records_.objectSize(i);
      if (size == ScannedRecords::kUnknownSize) {
        std::optional<std::string_view> object = Encode(i);
        if (!object) return;
        size = static_cast<int64_t>(object->size());
      }
      add(RowName(i, name), "json", size);
    }
    // Only the listing needed them.
    records_.dropSizes();
  }

  std::optional<std::string_view> Find(std::string_view name) {
    if (name == "[headers]") return header_;
    size_t i = 0;
    if (name.size() < 3 || name.front() != '[' || name.back() != ']') return std::nullopt;
    std::string_view digits = name.substr(1, name.size() - 2);
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (ec != std::errc() || end != digits.data() + digits.size() || i >= records_.size()) {
      return std::nullopt;
    }
    return Encode(i);
  }

 private:
  // Record i's object, valid until the next call.
  std::optional<std::string_view> Encode(size_t i) {
    Reader reader(document_.substr(records_.start(i)));
    if (util::Result<bool> more = reader.Next(&fields_); !more.ok() || !*more) return std::nullopt;
    scratch_.clear();
    encoder_.Append(&scratch_, fields_);
    return scratch_;
  }

  std::string_view document_;
  ScannedRecords records_;
  RowEncoder encoder_;
  std::string header_;
  std::vector<std::string_view> fields_;
  std::string scratch_;
};

util::Error ParseError(std::string_view document, std::string_view fault) {
  return util::Error{
      fmt::format("cannot parse the CSV document: expected comma-separated records, got {} bytes "
                  "with error: {}",
                  document.size(), fault)};
}

// The records after the header as the Reader finds them, none of their sizes
// known; or the Reader's fault.
util::Result<ScannedRecords> ReadRecords(std::string_view document, Reader& reader) {
  ScannedRecords out;
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t start = reader.offset();
    util::Result<bool> more = reader.Next(&fields);
    if (!more.ok()) return ParseError(document, more.text());
    if (!*more) return out;
    out.add(start, ScannedRecords::kUnknownSize);
  }
}

}  // namespace

util::Result<driverlib::Listing> listCSVStreamed(std::string_view document) {
  if (util::TrimSpace(document).empty()) return driverlib::Listing{};

  // The whole document is read before any row is made, so that no record of
  // a broken document is ever listed; only where each record starts is kept.
  Reader reader(document);
  std::vector<std::string_view> fields;
  util::Result<bool> first = reader.Next(&fields);
  if (!first.ok()) return ParseError(document, first.text());
  if (!*first) return driverlib::Listing{};
  const size_t header_fields = fields.size();
  std::vector<std::string> names = columnNames(fields);
  // The quick pass stops at any fault without wording it; the Reader then
  // reads the rest again to say what the fault is.
  std::optional<ScannedRecords> scanned =
      ScanRecords(document, reader.offset(), RowEncoder(names).KeyLengths());
  util::Result<ScannedRecords> records =
      scanned ? util::Result<ScannedRecords>(std::move(*scanned)) : ReadRecords(document, reader);
  if (!records.ok()) return records.error();

  std::string header = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) header.push_back(',');
    json::AppendString(&header, names[i]);
  }
  header.push_back(']');
  driverlib::Listing out;
  out.rows.push_back(driverlib::KV("rows", fmt::format("{}", records->size())));
  out.rows.push_back(driverlib::KV("columns", fmt::format("{}", header_fields)));
  out.rows.push_back({"[headers]", "json", static_cast<int64_t>(header.size())});
  auto kept = std::make_shared<Records>(document, std::move(*records), names, std::move(header));
  out.lookup = [kept](std::string_view name) { return kept->Find(name); };
  out.more_rows = [kept](const driverlib::AddRow& add) { kept->List(add); };
  return out;
}

util::Result<driverlib::Listing> listCSV(std::string_view document) {
  util::Result<driverlib::Listing> out = listCSVStreamed(document);
  if (out.ok()) out->TakeMoreRows();
  return out;
}

}  // namespace csv_driver
