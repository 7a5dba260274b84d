// A listing message written a row at a time: each row goes straight into its
// written form in one reused text, which goes out in parts as it fills, so a
// listing of millions of rows needs neither a record per row nor its whole
// text, and the host reads while the rest is made. The bytes are those of
// EncodeResourcesMsg for the same rows.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_LISTING_WRITER_H_
#define QUORVANE_DRIVERS_DRIVERLIB_LISTING_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/driverlib/messages.h"
#include "drivers/driverlib/written_names.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace driverlib {

class ListingWriter {
 public:
  explicit ListingWriter(json::LineWriter& w) : w_(w) {}

  void Add(std::string_view name, std::string_view kind, int64_t size);
  void Add(const Resource& r) { Add(r.name, r.kind, r.size); }

  // Ends the message; with no rows it is the empty listing: [] when
  // `present`, otherwise null. The first failed write is the result: rows
  // added after it are counted but not written.
  util::Status Finish(bool present = false);

  bool ok() const { return status_.ok(); }
  size_t rows() const { return rows_; }
  // The rows' names as the host will ask for them again.
  const WrittenNames& names() const { return names_; }

  // The text sent in one part: large enough that the writes are few, small
  // enough to stay in cache and to let the host start early.
  static constexpr size_t kPartBytes = 128 << 10;

 private:
  json::LineWriter& w_;
  std::string text_;
  size_t rows_ = 0;
  util::Status status_;
  WrittenNames names_;
};

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_LISTING_WRITER_H_
