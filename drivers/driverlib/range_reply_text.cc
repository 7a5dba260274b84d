/*
 * Each part is written from the buffer's start: Room puts the head there once, Add and Finish
 * write the encoder's text after it, and Upto cuts the view where writing stopped.
 */
#include "drivers/driverlib/range_reply_text.h"

#include <algorithm>

#include "drivers/driverlib/messages.h"

namespace driverlib {

char* RangeReplyText::Room(size_t bytes, size_t tail) {
  // Only the first call writes the head, so a Finish with no Add before it still begins the reply
  // with it.
  const std::string_view head = started_ ? std::string_view() : RangeRespHead();
  started_ = true;
  const size_t need = head.size() + base64::StreamEncoder::MaxText(bytes) + tail;
  if (text_.size() < need) text_.resize(need);
  return std::copy(head.begin(), head.end(), text_.data());
}

std::string_view RangeReplyText::Add(std::string_view bytes) {
  return Upto(encoder_.Add(bytes, Room(bytes.size(), 0)));
}

std::string_view RangeReplyText::Finish(std::string_view error, std::string_view version,
                                        int64_t total) {
  const std::string tail = RangeRespTail(encoder_.size(), error, version, total);
  char* end = encoder_.Finish(Room(0, tail.size()));
  return Upto(std::copy(tail.begin(), tail.end(), end));
}

}  // namespace driverlib
