// The parsed form of a Document: a flat array of nodes in document order.
// Internal to util/json*.
#ifndef QUORVANE_UTIL_JSON_TAPE_H_
#define QUORVANE_UTIL_JSON_TAPE_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "util/hugepages.h"
#include "util/json.h"

namespace json {

struct TapeNode {
  uint64_t start;     // offset of the value's first byte in the text
  uint64_t len : 56;  // raw length
  uint64_t type : 7;
  uint64_t plain : 1;  // a string whose body is ASCII without escapes
  uint32_t next;       // index of the node after this value's subtree
  uint32_t count;      // members or elements of a container
};

struct Tape {
  using Node = Document::Node;
  static constexpr size_t kMaxNodes = std::numeric_limits<uint32_t>::max();

  static const Node& At(const Value& v) { return v.nodes_[v.idx_]; }

  // A string node's text between its quotes.
  static std::string_view Body(const Value& v) {
    const Node& n = At(v);
    return std::string_view(v.text_ + n.start + 1, n.len - 2);
  }

  // The decoded name of a member key; points into the text when no decoding is needed.
  static std::string_view KeyText(const Value& key, std::string* scratch);
};

// The one scanner of JSON text: checks the grammar and builds a document's
// nodes in the same pass. It can be fed a value's text as it arrives: each
// call sees the bytes of the last call again (possibly moved) and maybe more,
// and goes on where the last stopped, so that a long string is scanned once
// however it is cut. Only a number or a literal cut by the end of the bytes so
// far, or an escape within a string, is looked at again from its start.
class TapeBuilder {
 public:
  enum class Until {
    kDocument,    // the text is one value with only white space around it
    kFirstValue,  // the text begins with a value; what follows is not looked at
  };
  // `size_hint`: about how long the value's text is, for the first allocation.
  TapeBuilder(Until until, size_t size_hint, Keep keep = Keep::kAll);
  ~TapeBuilder();
  TapeBuilder(const TapeBuilder&) = delete;
  TapeBuilder& operator=(const TapeBuilder&) = delete;

  // True when the value is complete; false when `text` ends before that is
  // known and `final` is false. A syntax error fails with the parser's text;
  // `final` text that ends inside the value fails with "unexpected end of JSON
  // input", and EndedEarly() then turns true.
  util::Result<bool> Feed(std::string_view text, bool final);
  bool EndedEarly() const { return ended_early_; }

  // After Feed returned true: the length of the value's text (kFirstValue), and
  // the document over `text`, which must be the text that was fed.
  size_t end() const { return pos_; }
  Document Take(std::string_view text);

 private:
  // Where a scan resumes: at pos_, looking for what `at` names.
  enum class At : uint8_t {
    kValue,    // a value (white space first)
    kOpened,   // just inside '[' or '{': an element, a key or the close
    kColon,    // after a key
    kAfter,    // after an element or member: ',' or the close
    kNextKey,  // after ',' in an object
    kString,   // inside the string that begins at str_start_
  };
  struct Open {
    uint32_t node;
    uint32_t count;
    bool object;
  };

  template <bool kTopLevel>
  util::Result<bool> Scan(std::string_view text, bool final);

  const Until until_;
  const Keep keep_;
  size_t size_hint_;
  At at_ = At::kValue;
  size_t pos_ = 0;
  // The string being scanned: where it begins, its bytes so far or'ed
  // together, whether it held an escape, whether it is a key.
  size_t str_start_ = 0;
  uint64_t str_high_ = 0;
  bool str_escaped_ = false;
  bool str_key_ = false;
  bool ended_early_ = false;
  std::vector<Open> stack_;
  hugepages::Buffer tape_;  // handed to the Document whole
  size_t size_ = 0;
};

// Appends the decoded text of a string body (escapes resolved, bad UTF-8 as U+FFFD).
void DecodeStringBody(std::string_view body, std::string* out);

}  // namespace json

#endif  // QUORVANE_UTIL_JSON_TAPE_H_
