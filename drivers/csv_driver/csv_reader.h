// A strict reader of comma-separated records: fields split at commas, records
// at line feeds (a carriage return right before one is dropped), double-quoted
// fields that may hold commas, line breaks and doubled quotes, and records of
// any length. Empty lines are skipped. A stray quote is an error, never data.
#ifndef QUORVANE_DRIVERS_CSV_DRIVER_CSV_READER_H_
#define QUORVANE_DRIVERS_CSV_DRIVER_CSV_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace csv_driver {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // Reads the next record into *fields, whose views last until the next call.
  // False at the end of the data. An error text starts with the line and
  // column of the fault ("line 3, column 7: ..."), counted from 1 in characters.
  util::Result<bool> Next(std::vector<std::string_view>* fields);

  // Where the next call starts reading: a Reader over the data from here reads
  // the same next record.
  size_t offset() const { return pos_; }

 private:
  struct Span {
    bool unescaped;  // in buf_ rather than in data_
    size_t begin, size;
  };

  util::Error Fault(size_t pos, size_t line, std::string_view what) const;

  std::string_view data_;
  size_t pos_ = 0;
  size_t line_ = 1;  // line of pos_
  std::string buf_;  // fields whose doubled quotes or CRLFs were undone
  std::vector<Span> spans_;
};

}  // namespace csv_driver

#endif  // QUORVANE_DRIVERS_CSV_DRIVER_CSV_READER_H_
