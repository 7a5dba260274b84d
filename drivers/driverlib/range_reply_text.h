// The text of one range reply made from bytes handed over in pieces, in one
// reused buffer: each piece's base64 is written over the last one's, so a
// reply of any size takes the memory of its largest piece, and each part can
// go out before the next bytes are read. Both the drivers and the host write
// replies this way.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_RANGE_REPLY_TEXT_H_
#define QUORVANE_DRIVERS_DRIVERLIB_RANGE_REPLY_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/base64.h"

namespace driverlib {

class RangeReplyText {
 public:
  // The next part of the reply's text for `bytes` more bytes (the reply's
  // head first); valid until the next call.
  std::string_view Add(std::string_view bytes);
  // The last part: the held-back bytes and the members after "data", without
  // the line's newline. A non-empty `error` becomes the reply's "error", a
  // non-empty `version` its "version", a `total` not negative its "total".
  std::string_view Finish(std::string_view error = {}, std::string_view version = {},
                          int64_t total = -1);
  size_t size() const { return encoder_.size(); }  // bytes added so far

 private:
  // Room for the head when it has not been given yet, the text of `bytes`
  // more bytes and `tail` more characters; returns where the text goes.
  char* Room(size_t bytes, size_t tail);
  std::string_view Upto(const char* end) const {
    return {text_.data(), static_cast<size_t>(end - text_.data())};
  }

  // Grown, never shrunk: writing over it needs no zero-filling first.
  std::string text_;
  base64::StreamEncoder encoder_;
  bool started_ = false;
};

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_RANGE_REPLY_TEXT_H_
