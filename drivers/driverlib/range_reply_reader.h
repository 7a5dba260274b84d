// A range reply read off a stream a piece at a time: the "data" text is
// decoded as it arrives, the other members are read whole (they are small).
// The host passes a row of any size on in bounded memory this way, and a
// driver decodes its document into its final buffer without its text.
// Its vector search for a plain run's end: bench/document_fetch_bench.cc, line
// BM_FetchDocument, takes 64 MiB in 26-29 ms; 47-52 ms before it and in-place decoding.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_RANGE_REPLY_READER_H_
#define QUORVANE_DRIVERS_DRIVERLIB_RANGE_REPLY_READER_H_

#include <cstdint>
#include <string>

#include "util/base64.h"
#include "util/hugepages.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace driverlib {

class RangeReplyReader {
 public:
  enum class Use {
    // Bytes may have gone on before the reply ends: a second "data" is a
    // fault, and a JSON fault is named in the reader's own words.
    kForward,
    // The bytes are kept until the reply ends: a later "data" replaces an
    // earlier one, and a JSON fault reads as the stream reader's Next words it
    // (a raw control byte inside "data" included).
    kDocument,
  };
  explicit RangeReplyReader(json::StreamReader& in, Use use = Use::kForward) : in_(in), use_(use) {}

  // Appends decoded bytes of "data" to *out until it has grown by at least
  // `want` bytes or the reply has been read whole. *out grows without copying,
  // so a whole document is decoded in place. An error is the stream's:
  // the driver's output ended ("EOF" before the reply began), was not
  // well-formed (the reader then stays failed), or could not be read.
  // A "data" that is not base64 does not stop the reading: no more bytes are
  // appended, and the rest of the reply is still consumed.
  util::Status read(hugepages::Bytes* out, size_t want);

  bool done() const { return state_ == State::kDone; }

  // Once done. The first member of a wrong type, as the record reader words it.
  const util::Status& memberError() const { return memberError_; }
  const util::Status& decodeError() const { return decodeError_; }
  const std::string& driverError() const { return driverError_; }  // the reply's "error"
  const std::string& version() const { return version_; }          // the reply's "version"
  int64_t total() const { return total_; }  // the reply's "total"; -1 when not given
  int64_t size() const { return size_; }
  bool dataEmpty() const { return dataChars_ == 0; }

 private:
  enum class State {
    kStart,
    kKeyOrEnd,
    kKey,
    kKeyText,
    kColon,
    kValue,
    kData,
    kOther,
    kAfter,
    kDone
  };
  enum class Member { kData, kSize, kError, kVersion, kTotal, kOther };

  // Consumes what it can of `buf`; sets *needMore when it must see more bytes.
  util::Status step(std::string_view buf, size_t* used, bool* needMore, hugepages::Bytes* out);
  util::Status readWhole();  // a reply that is not an object
  // A member value other than "data"'s text, read whole; buf[at] ended it.
  util::Status takeOther(std::string_view buf, size_t at);
  void feed(std::string_view text, hugepages::Bytes* out);
  // A JSON fault at buf[at], worded as the use asks; `escape` is the
  // unfinished escape inside "data" in front of it.
  util::Error syntax(std::string_view what, std::string_view buf, size_t at,
                     std::string_view escape = {});
  util::Error parserFault();                   // the parser's words for skeleton_
  void keep(std::string_view buf, size_t to);  // adds buf[kept_, to) to skeleton_

  json::StreamReader& in_;
  const Use use_;
  // kDocument: the reply as read so far without the text of "data", to word a
  // JSON fault as the parser does; data_ is where the current "data" began in
  // the caller's buffer.
  std::string skeleton_;
  size_t data_ = 0;
  size_t kept_ = 0;  // in step's buffer, up to where skeleton_ holds it; npos inside "data"
  State state_ = State::kStart;
  Member member_ = Member::kOther;
  std::string key_;  // a member name as written, escapes and all
  bool keyEscape_ = false;
  std::string other_;  // a member value other than "data"'s text
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  bool dataSeen_ = false;
  uint64_t dataChars_ = 0;
  base64::StreamDecoder decoder_;
  util::Status memberError_;
  util::Status decodeError_;
  std::string driverError_;
  std::string version_;
  int64_t total_ = -1;
  int64_t size_ = 0;
  size_t goal_ = 0;  // the size of the caller's buffer at which read returns
};

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_RANGE_REPLY_READER_H_
