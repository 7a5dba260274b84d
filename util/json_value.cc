/*
 * Reads values from a parsed tape: a Value is an index into nodes_ over the source text_, and a
 * null nodes_ reads as JSON null with empty raw text and size 0. Strings marked plain come
 * straight from the source; all others go through DecodeStringBody. Containers are walked from the
 * node after them, taking count children and jumping over each child's subtree by its next index;
 * an object member is a key node followed by its value node.
 */
#include <string>

#include "util/endian.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/json_bytes.h"
#include "util/json_tape.h"
#include "util/text.h"
#include "util/utf8.h"

namespace json {

namespace {

// The four hex digits at p (already validated by the parser).
char32_t Hex4(const char* p) {
  using util::HexDigitValue;
  // Combines the digits high nibble first, so "00e9" gives 0xE9 and "D83D" gives 0xD83D.
  return static_cast<char32_t>(HexDigitValue(p[0]) << 12 | HexDigitValue(p[1]) << 8 |
                               HexDigitValue(p[2]) << 4 | HexDigitValue(p[3]));
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kNull: return "null";
    case Type::kFalse:
    case Type::kTrue: return "bool";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "?";
}

void DecodeStringBody(std::string_view body, std::string* out) {
  const char* p = body.data();
  const char* const end = p + body.size();
  const char* run = p;  // start of bytes copied unchanged
  while (p < end) {
    // Scans eight bytes at a time, flagging any backslash or byte with its high bit set; the load
    // is little-endian, so FirstByte gives the offset of the earliest flagged byte and p stops on
    // it.
    while (end - p >= 8) {
      uint64_t w = util::LoadLE64(p);
      uint64_t m = bytes::EqualMask(w, '\\') | (w & bytes::kHighs);
      if (m != 0) {
        p += bytes::FirstByte(m);
        break;
      }
      p += 8;
    }
    while (p < end && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) break;
    // A non-ASCII byte that begins a valid UTF-8 sequence stays in the unchanged run; one that
    // does not is replaced by kReplacement on its own, and scanning resumes at the next byte.
    if (*p != '\\') {
      size_t n = util::Utf8SeqLen(reinterpret_cast<const unsigned char*>(p),
                                  reinterpret_cast<const unsigned char*>(end));
      if (n != 0) {
        p += n;
        continue;
      }
      out->append(run, p);
      out->append(kReplacement);
      run = ++p;
      continue;
    }
    out->append(run, p);
    char e = p[1];
    p += 2;
    switch (e) {
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        char32_t cp = Hex4(p);
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          char32_t lo;
          if (cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u' &&
              (lo = Hex4(p + 2)) >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p += 6;
          } else {
            cp = 0xFFFD;
          }
        }
        util::AppendRune(out, cp);
        break;
      }
      default: out->push_back(e); break;  // " \ /
    }
    run = p;
  }
  out->append(run, end);
}

// A plain key is a view into the source text with no copy; otherwise the decoded text lives in
// scratch and the view holds only until scratch next changes.
std::string_view Tape::KeyText(const Value& key, std::string* scratch) {
  if (At(key).plain) return Body(key);
  scratch->clear();
  DecodeStringBody(Body(key), scratch);
  return *scratch;
}

Type Value::type() const {
  return nodes_ == nullptr ? Type::kNull : static_cast<Type>(Tape::At(*this).type);
}

std::string_view Value::raw() const {
  if (nodes_ == nullptr) return {};
  const TapeNode& n = Tape::At(*this);
  return std::string_view(text_ + n.start, n.len);
}

std::string Value::str() const {
  if (!is_string()) return {};
  std::string_view body = Tape::Body(*this);
  if (Tape::At(*this).plain) return std::string(body);
  std::string out;
  out.reserve(body.size());
  DecodeStringBody(body, &out);
  return out;
}

std::string_view Value::str(std::string* scratch) const {
  if (!is_string()) return {};
  return Tape::KeyText(*this, scratch);
}

size_t Value::size() const { return nodes_ == nullptr ? 0 : Tape::At(*this).count; }

void Value::ForEachMember(const std::function<void(const Member&)>& f) const {
  if (!is_object()) return;
  uint32_t i = idx_ + 1;
  for (uint32_t k = nodes_[idx_].count; k > 0; --k) {
    f(Member{Value(nodes_, text_, i), Value(nodes_, text_, i + 1)});
    i = nodes_[i + 1].next;
  }
}

void Value::ForEachElement(const std::function<void(const Value&)>& f) const {
  if (!is_array()) return;
  uint32_t i = idx_ + 1;
  for (uint32_t k = nodes_[idx_].count; k > 0; --k) {
    f(Value(nodes_, text_, i));
    i = nodes_[i].next;
  }
}

std::vector<Value::Member> Value::Members() const {
  std::vector<Member> out;
  out.reserve(is_object() ? size() : 0);
  ForEachMember([&](const Member& m) { out.push_back(m); });
  return out;
}

std::vector<Value> Value::Elements() const {
  std::vector<Value> out;
  out.reserve(is_array() ? size() : 0);
  ForEachElement([&](const Value& v) { out.push_back(v); });
  return out;
}

// Every member is compared and the last match is kept, so a duplicate key yields its final value;
// one scratch string serves all escaped keys.
Value Value::Find(std::string_view name) const {
  Value found;
  std::string scratch;
  ForEachMember([&](const Member& m) {
    if (Tape::KeyText(m.key, &scratch) == name) found = m.value;
  });
  return found;
}

}  // namespace json
