// The one JSON layer: a span parser that keeps every value's raw bytes, string
// decoding, the member-name rule for filling records, and the writer's escaping.
//
// Parsing never recurses: nesting deeper than kMaxDepth is a syntax error.
#ifndef QUORVANE_UTIL_JSON_H_
#define QUORVANE_UTIL_JSON_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/hugepages.h"
#include "util/result.h"

namespace json {

inline constexpr int kMaxDepth = 10000;

enum class Type : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// Name of a type as error texts use it: "null", "bool", "number", "string", "array", "object".
std::string_view TypeName(Type t);

class Document;
struct TapeNode;  // one parsed value; internal to the parser

// A node of a parsed document. Cheap to copy; valid while its Document lives
// (moving the Document keeps it valid) and its text is unchanged.
class Value {
 public:
  Value() = default;

  Type type() const;
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kTrue || type() == Type::kFalse; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // The value exactly as written: strings with their quotes and escapes,
  // numbers as their literal, containers from bracket to bracket.
  std::string_view raw() const;

  // Decoded text of a string value (escapes resolved, lone surrogates and bytes
  // that are not valid UTF-8 as U+FFFD). Empty for other types.
  std::string str() const;
  // The same text without a copy where none is needed: a view of the document
  // when the string is ASCII without escapes, else of *scratch.
  std::string_view str(std::string* scratch) const;

  // Members of an object, elements of an array; 0 for scalars.
  size_t size() const;

  struct Member;
  // Visits members in document order, duplicates included.
  void ForEachMember(const std::function<void(const Member&)>& f) const;
  void ForEachElement(const std::function<void(const Value&)>& f) const;
  std::vector<Member> Members() const;
  std::vector<Value> Elements() const;

  // The last member whose decoded name is exactly `name`; found() is false when none.
  Value Find(std::string_view name) const;
  bool found() const { return nodes_ != nullptr; }

 private:
  friend class Document;
  friend struct Tape;
  Value(const TapeNode* nodes, const char* text, uint32_t i)
      : nodes_(nodes), text_(text), idx_(i) {}
  // The document's node array and text, which stay put when it moves.
  const TapeNode* nodes_ = nullptr;
  const char* text_ = nullptr;
  uint32_t idx_ = 0;
};

struct Value::Member {
  Value key;  // a string value; key.str() is the decoded name
  Value value;
};

// How much of a parsed document is kept.
enum class Keep : uint8_t {
  kAll,
  // The root and its members or elements: the values inside those are checked
  // as ever but not kept, so that a container among them has its raw text and
  // no members or elements (size 0). For reading one level of a large document.
  kTopLevel,
};

// A parsed JSON text: exactly one value with only JSON white space around it.
class Document {
 public:
  // Error texts: "unexpected end of JSON input", "invalid character 'x' looking for
  // beginning of value", "invalid character 'x' after top-level value", ...
  static util::Result<Document> Parse(std::string_view text, Keep keep = Keep::kAll);

  Value root() const { return Value(nodes_, text_.data(), 0); }
  std::string_view text() const { return text_; }

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

 private:
  friend class Value;
  friend struct Tape;
  friend class TapeBuilder;
  Document() = default;
  // One node per value in document order; a container's subtree follows it.
  using Node = TapeNode;
  std::string_view text_;
  Node* nodes_ = nullptr;  // in tape_
  size_t size_ = 0;
  // Huge pages: a big document does not pay a page fault per 4 KiB of nodes,
  // and growing the tape remaps rather than copies it.
  hugepages::Buffer tape_;
};

// What FillRecord does with a member whose value is null.
enum class NullMembers {
  kSkip,  // the field keeps what it had
  kFill,  // `fill` sees the null, for fields where null means something (raw values, optionals)
};

// Fills a record's fields from an object's members: a member fills the field of
// exactly its name, else the field whose name equals it ignoring letter case;
// members naming no field are skipped; null members are skipped unless asked
// for; later members overwrite earlier ones. `fill` is called with the field's
// index; every member is visited even after a fill fails, and the first failure
// is returned. A null value fills nothing; any other non-object fails.
util::Status FillRecord(const Value& v, std::span<const std::string_view> fields,
                        const std::function<util::Status(size_t field, const Value&)>& fill,
                        NullMembers nulls = NullMembers::kSkip);

// The error of a typed read: "cannot read member "<field>": expected <want>, got <type>".
util::Error TypeMismatch(std::string_view field, std::string_view want, const Value& got);

// Typed reads for FillRecord callbacks. `field` names the member in the error text.
// A null or missing value reads as nothing: `out` is left as it was.
util::Status ReadInt64(const Value& v, std::string_view field,
                       int64_t* out);  // integers only, in range
util::Status ReadString(const Value& v, std::string_view field, std::string* out);
util::Status ReadBool(const Value& v, std::string_view field, bool* out);

// Appends `s` as a JSON string: quote and backslash escaped, \n \r \t \b \f,
// other controls as \u00XX, < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped,
// each byte that is not part of valid UTF-8 as \ufffd.
void AppendString(std::string* out, std::string_view s);
std::string Quote(std::string_view s);
// The bytes that AppendString writes as they stand wherever they are: printable
// ASCII but for the quote, the backslash, < > and &. Hot loops that copy plain
// text straight through look bytes up here.
inline constexpr auto kVerbatim = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
// Whether every byte of s is in kVerbatim, so that s is written as "s".
inline bool Verbatim(std::string_view s) {
  for (unsigned char c : s) {
    if (!kVerbatim[c]) return false;
  }
  return true;
}
// The text a reader gets back from AppendString(s) when that differs from `s`:
// each byte that is not part of valid UTF-8 turned into U+FFFD. Nothing for
// valid UTF-8, which comes back unchanged.
std::optional<std::string> TextAsWritten(std::string_view s);

}  // namespace json

#endif  // QUORVANE_UTIL_JSON_H_
