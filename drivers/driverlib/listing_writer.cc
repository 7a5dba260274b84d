/*
 * Builds a listing message row by row in text_. Each part goes out once it reaches kPartBytes, and
 * Finish ends the message.
 */
#include "drivers/driverlib/listing_writer.h"

namespace driverlib {

void ListingWriter::Add(std::string_view name, std::string_view kind, int64_t size) {
  ++rows_;
  if (!status_.ok()) return;
  if (rows_ == 1) {
    text_.reserve(kPartBytes + 4096);
    text_ += kListingHead;
  } else {
    text_ += ',';
  }
  AppendRow(&text_, name, kind, size);
  names_.Add(name);
  if (text_.size() >= kPartBytes) {
    status_ = w_.WritePart(text_);
    text_.clear();
  }
}

util::Status ListingWriter::Finish(bool present) {
  if (!status_.ok()) return status_;
  // With no rows the message is EmptyListing alone, with neither head nor tail.
  if (rows_ == 0) return status_ = w_.Write(EmptyListing(present));
  text_ += kListingTail;
  status_ = w_.Write(text_);
  text_ = std::string();
  return status_;
}

}  // namespace driverlib
