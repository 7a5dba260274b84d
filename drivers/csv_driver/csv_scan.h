// A quick first pass over the records of a document: where each starts and how
// many bytes its row object takes, found without building its fields. Large
// documents are mostly records of plain cells, whose object size follows from
// their length alone; the Reader stays the one judge of what a document says.
// Timed by bench/host_bench.sh, line "autoLoad of a 1,000,000-row CSV": with this
// pass (and the host's one-pass listing rows) its ratio to csv.reader fell from 1.10 to 0.50.
#ifndef QUORVANE_DRIVERS_CSV_DRIVER_CSV_SCAN_H_
#define QUORVANE_DRIVERS_CSV_DRIVER_CSV_SCAN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "util/hugepages.h"

namespace csv_driver {

// Where each record starts, past the empty lines before it (a Reader over the
// document from there reads that record next), and the size of its object, or
// kUnknownSize where only encoding the record tells it (escapes, bytes past
// ASCII, more fields than columns). Kept in memory of its own: the pages of a
// million records are touched once, not faulted in a few bytes at a time.
class ScannedRecords {
 public:
  static constexpr uint32_t kUnknownSize = UINT32_MAX;

  size_t size() const { return n_; }
  size_t start(size_t i) const { return reinterpret_cast<const uint64_t*>(starts_.data())[i]; }
  uint32_t objectSize(size_t i) const {
    return reinterpret_cast<const uint32_t*>(sizes_.data())[i];
  }

  // Room for n records in all.
  void reserve(size_t n) {
    if (n <= room_) return;
    starts_.Resize(n * sizeof(uint64_t));
    sizes_.Resize(n * sizeof(uint32_t));
    room_ = n;
  }
  void add(size_t start, uint32_t size) {
    if (n_ == room_) reserve(std::max<size_t>(1024, 2 * room_));
    reinterpret_cast<uint64_t*>(starts_.data())[n_] = start;
    reinterpret_cast<uint32_t*>(sizes_.data())[n_] = size;
    ++n_;
  }
  // Gives back the sizes once they are listed; objectSize is then not to be asked.
  void dropSizes() { sizes_ = hugepages::Buffer(); }

 private:
  hugepages::Buffer starts_, sizes_;
  size_t n_ = 0, room_ = 0;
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
