// The quick record scan against the Reader on any bytes: it fails exactly
// where the Reader does, finds every record where the Reader reads it, and
// every size it gives is the size of the record's object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/csv_driver/csv_driver.h"
#include "drivers/csv_driver/csv_reader.h"
#include "drivers/csv_driver/csv_scan.h"
#include "util/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  csv_driver::Reader reader(doc);
  std::vector<std::string_view> fields;
  util::Result<bool> header = reader.Next(&fields);
  if (!header.ok() || !*header) return 0;
  const std::vector<std::string> names = csv_driver::columnNames(fields);
  std::vector<size_t> keys;
  for (const std::string& name : names) keys.push_back(csv_driver::jsonString(name).size() + 1);

  const std::optional<csv_driver::ScannedRecords> scanned =
      csv_driver::ScanRecords(doc, reader.offset(), keys);
  std::vector<std::vector<std::string>> records;  // copied: undone quotes live in the Reader
  for (;;) {
    util::Result<bool> more = reader.Next(&fields);
    if (!more.ok()) {
      FUZZ_CHECK(!scanned);
      return 0;
    }
    if (!*more) break;
    records.emplace_back(fields.begin(), fields.end());
  }
  FUZZ_CHECK(scanned && scanned->size() == records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    csv_driver::Reader again(doc.substr(scanned->start(i)));
    util::Result<bool> read = again.Next(&fields);
    FUZZ_CHECK(read.ok() && *read &&
               std::vector<std::string>(fields.begin(), fields.end()) == records[i]);
    if (scanned->objectSize(i) != csv_driver::ScannedRecords::kUnknownSize) {
      FUZZ_CHECK(scanned->objectSize(i) == csv_driver::rowObject(names, fields).size());
    }
  }
  return 0;
}
