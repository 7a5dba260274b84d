// A driver's range reply read off its output a piece at a time, so that a
// row of any size passes through the host in bounded memory: the "data" text
// is decoded as it arrives, the other members are read whole (they are small).
#ifndef QUORVANE_HOST_RANGE_REPLY_READER_H_
#define QUORVANE_HOST_RANGE_REPLY_READER_H_

#include <cstdint>
#include <string>

#include "util/base64.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace host {

class RangeReplyReader {
 public:
  explicit RangeReplyReader(json::StreamReader& in) : in_(in) {}

  // Appends decoded bytes of "data" to *out until it has grown by at least
  // `want` bytes or the reply has been read whole. An error is the stream's:
  // the driver's output ended ("EOF" before the reply began), was not
  // well-formed (the reader then stays failed), or could not be read.
  // A "data" that is not base64 does not stop the reading: no more bytes are
  // appended, and the rest of the reply is still consumed.
  util::Status read(std::string* out, size_t want);

  bool done() const { return state_ == State::kDone; }

  // Once done. The first member of a wrong type, as the record reader words it.
  const util::Status& memberError() const { return memberError_; }
  const util::Status& decodeError() const { return decodeError_; }
  const std::string& driverError() const { return driverError_; }  // the reply's "error"
  int64_t size() const { return size_; }
  bool dataEmpty() const { return dataChars_ == 0; }

 private:
  enum class State { kStart, kKeyOrEnd, kKey, kKeyText, kColon, kValue, kData, kOther, kAfter, kDone };
  enum class Member { kData, kSize, kError, kOther };

  // Consumes what it can of `buf`; sets *needMore when it must see more bytes.
  util::Status step(std::string_view buf, size_t* used, bool* needMore, std::string* out);
  util::Status readWhole();  // a reply that is not an object
  util::Status takeOther();  // a member value other than "data"'s text, read whole
  void feed(std::string_view text, std::string* out);
  util::Error syntax(std::string_view what);

  json::StreamReader& in_;
  State state_ = State::kStart;
  Member member_ = Member::kOther;
  std::string key_;      // a member name as written, escapes and all
  bool keyEscape_ = false;
  std::string other_;    // a member value other than "data"'s text
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  bool dataSeen_ = false;
  uint64_t dataChars_ = 0;
  base64::StreamDecoder decoder_;
  util::Status memberError_;
  util::Status decodeError_;
  std::string driverError_;
  int64_t size_ = 0;
};

}  // namespace host

#endif  // QUORVANE_HOST_RANGE_REPLY_READER_H_
