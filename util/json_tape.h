// The parsed form of a Document: a flat array of nodes in document order.
// Internal to util/json*.
#ifndef QUORVANE_UTIL_JSON_TAPE_H_
#define QUORVANE_UTIL_JSON_TAPE_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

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

  // Validates `text` and fills doc's nodes; on failure the nodes are partial.
  static util::Status Build(std::string_view text, Document* doc);

  static const Node& At(const Value& v) { return v.nodes_[v.idx_]; }

  // A string node's text between its quotes.
  static std::string_view Body(const Value& v) {
    const Node& n = At(v);
    return std::string_view(v.text_ + n.start + 1, n.len - 2);
  }

  // The decoded name of a member key; points into the text when no decoding is needed.
  static std::string_view KeyText(const Value& key, std::string* scratch);
};

// Appends the decoded text of a string body (escapes resolved, bad UTF-8 as U+FFFD).
void DecodeStringBody(std::string_view body, std::string* out);

}  // namespace json

#endif  // QUORVANE_UTIL_JSON_TAPE_H_
