// A quick first pass over the records of a document: where each starts and how
// many bytes its row object takes, found without building its fields. Large
// documents are mostly records of plain cells, whose object size follows from
// their length alone; the Reader stays the one judge of what a document says.
#ifndef QUORVANE_DRIVERS_CSV_DRIVER_CSV_SCAN_H_
#define QUORVANE_DRIVERS_CSV_DRIVER_CSV_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace csv_driver {

struct ScannedRecords {
  // Where each record starts, past the empty lines before it: a Reader over
  // the document from there reads that record next.
  std::vector<size_t> starts;
  // The size of each record's object, or kUnknownSize where only encoding the
  // record tells it (escapes, bytes past ASCII, more fields than columns).
  std::vector<uint32_t> sizes;
  static constexpr uint32_t kUnknownSize = UINT32_MAX;
};

// The records of `document` from offset `from` on. `keys` holds, for each
// column, the length of its key as an object writes it ("name": with quotes
// and colon). Nothing when the Reader would stop at a fault: only the Reader
// words the fault. Every record that the Reader reads from `from` is in the
// result, in order.
std::optional<ScannedRecords> ScanRecords(std::string_view document, size_t from,
                                          std::span<const size_t> keys);

}  // namespace csv_driver

#endif  // QUORVANE_DRIVERS_CSV_DRIVER_CSV_SCAN_H_
