// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
// The AVX2 blocks are timed by bench/base64_bench.cc, lines BM_Encode and BM_Decode:
// 3.9 GB/s encoding and 5.9 decoding, against 2.0 and 1.8 for the scalar loops alone.
#ifndef QUORVANE_UTIL_BASE64_H_
#define QUORVANE_UTIL_BASE64_H_

#include <string>
#include <string_view>

#include "util/hugepages.h"
#include "util/result.h"

namespace base64 {

std::string Encode(std::string_view data);
void EncodeTo(std::string_view data, std::string* out);  // appends

// Encodes bytes that arrive in pieces as Encode would encode them joined,
// straight into the caller's memory: each Add writes the text of the whole
// groups of three bytes so far, holding back at most two for the next call.
class StreamEncoder {
 public:
  // The most characters Add writes for `n` bytes; Finish writes at most 4.
  static size_t MaxText(size_t n) { return (n + 2) / 3 * 4 + 4; }
  char* Add(std::string_view bytes, char* out);  // returns the end of the text written
  char* Finish(char* out);                       // the held-back bytes, padded
  size_t size() const { return size_; }          // bytes added so far

 private:
  char carry_[2];
  size_t carried_ = 0;
  size_t size_ = 0;
};

// Skips CR and LF anywhere; a bad input fails with
// "illegal base64 data at input byte N" (N counted in the input, CR and LF included).
util::Result<std::string> Decode(std::string_view text);
// Decode appending to *out, whose earlier contents stay; on failure *out keeps
// only them. Lets a caller reuse one buffer.
util::Status DecodeTo(std::string_view text, std::string* out);

// Decodes a text that arrives in pieces, as Decode would decode the pieces
// joined, holding back at most an unfinished quantum (and, after padding, what
// follows it until Finish). The first failure is kept and returned again.
class StreamDecoder {
 public:
  util::Status Feed(std::string_view text, hugepages::Bytes* out);  // appends
  util::Status Finish(hugepages::Bytes* out);                       // the end of the text

 private:
  std::string pending_;
  size_t pendingStart_ = 0;  // input offset of pending_'s first byte
  bool padded_ = false;      // pending_ holds the padded end
  bool closed_ = false;      // the padded end is decoded
  util::Status failed_;
};

}  // namespace base64

#endif  // QUORVANE_UTIL_BASE64_H_
