#include "util/json.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/endian.h"
#include "util/hex.h"
#include "util/json_bytes.h"
#include "util/json_tape.h"

namespace json {

namespace {

using bytes::BelowMask;
using bytes::EqualMask;
using bytes::FirstByte;
using util::LoadLE64;

constexpr bool IsSpaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(unsigned char c) { return util::HexDigitValue(c) >= 0; }

// The character as syntax errors show it: 'x', '\'', '\n', '\x01'.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\v': return "'\\v'";
    case '\f': return "'\\f'";
    case '\r': return "'\\r'";
  }
  if (c < 0x20 || c >= 0x7f) return fmt::format("'\\x{:02x}'", c);
  return fmt::format("'{}'", static_cast<char>(c));
}

[[gnu::cold, gnu::noinline]] util::Error InvalidChar(unsigned char c, std::string_view context) {
  return util::Error{fmt::format("invalid character {} {}", QuoteChar(c), context)};
}

[[gnu::cold, gnu::noinline]] util::Error UnexpectedEnd() {
  return util::Error{"unexpected end of JSON input"};
}

[[gnu::cold, gnu::noinline]] util::Error BadLiteral(unsigned char c, const char* literal, size_t i) {
  return InvalidChar(c, fmt::format("in literal {} (expecting {})", literal, QuoteChar(literal[i])));
}

// An open container while parsing.
struct Open {
  uint32_t node;
  uint32_t count;
  bool object;
};

}  // namespace

// The parser's hot loop keeps the tape in locals so that stores to nodes cannot
// be taken to alias it.
util::Status Tape::Build(std::string_view text, Document* doc) {
  using Node = Document::Node;
  const char* const begin = text.data();
  const char* p = begin;
  const char* const end = begin + text.size();

  // Typical documents spend about eight bytes per value; growing is cheap.
  size_t cap = std::min<size_t>(text.size() / 6 + 16, size_t{1} << 26);
  doc->tape_.Resize(cap * sizeof(Node));
  Node* nodes = reinterpret_cast<Node*>(doc->tape_.data());
  size_t n = 0;
  auto store = [&]() {
    doc->nodes_ = nodes;
    doc->size_ = n;
  };
  store();

  std::vector<Open> stack;
  stack.reserve(32);

  auto push = [&](Node node) __attribute__((always_inline)) -> bool {
    if (n == cap) [[unlikely]] {
      if (cap >= kMaxNodes) return false;
      size_t ncap = std::min<size_t>(cap * 2, kMaxNodes);
      doc->tape_.Resize(ncap * sizeof(Node));
      nodes = reinterpret_cast<Node*>(doc->tape_.data());
      cap = ncap;
      store();
    }
    nodes[n++] = node;
    return true;
  };
  // A scalar from s to p.
  auto push_scalar = [&](Type t, const char* s, bool plain) __attribute__((always_inline)) {
    return push(Node{static_cast<uint64_t>(s - begin), static_cast<uint64_t>(p - s), static_cast<uint64_t>(t),
                     plain, static_cast<uint32_t>(n + 1), 0});
  };
  auto skip_space = [&]() __attribute__((always_inline)) {
    while (p < end && IsSpaceByte(static_cast<unsigned char>(*p))) ++p;
  };
  auto fail = [&](util::Error e) -> util::Status {
    store();
    return e;
  };
  auto too_large = [&]() { return fail(util::Error{"document too large"}); };

  // Scanners report a fault here and return false.
  util::Error err;
  auto error = [&](util::Error e) {
    err = std::move(e);
    return false;
  };

  // Validates a string body starting after its opening quote; leaves p on the
  // closing quote. `plain` tells whether it needs no decoding.
  auto scan_string = [&](bool* plain) __attribute__((always_inline)) -> bool {
    uint64_t high = 0;
    bool escaped = false;
    for (;;) {
      while (end - p >= 8) {
        uint64_t w = LoadLE64(p);
        uint64_t m = EqualMask(w, '"') | EqualMask(w, '\\') | BelowMask(w, 0x20);
        if (m != 0) {
          unsigned k = FirstByte(m);
          high |= w & ((uint64_t{1} << (8 * k)) - 1);
          p += k;
          goto special;
        }
        high |= w;
        p += 8;
      }
      for (;;) {
        if (p == end) return error(UnexpectedEnd());
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c;
        ++p;
      }
    special:
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        *plain = !escaped && (high & bytes::kHighs) == 0;
        return true;
      }
      if (c != '\\') return error(InvalidChar(c, "in string literal"));
      escaped = true;
      if (++p == end) return error(UnexpectedEnd());
      switch (*p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++p;
          break;
        case 'u':
          ++p;
          for (int i = 0; i < 4; ++i, ++p) {
            if (p == end) return error(UnexpectedEnd());
            if (!IsHex(static_cast<unsigned char>(*p))) {
              return error(InvalidChar(static_cast<unsigned char>(*p), "in \\u hexadecimal character escape"));
            }
          }
          break;
        default:
          return error(InvalidChar(static_cast<unsigned char>(*p), "in string escape code"));
      }
    }
  };

  auto scan_number = [&]() __attribute__((always_inline)) -> bool {
    if (*p == '-' && ++p == end) return error(UnexpectedEnd());
    if (*p == '0') {
      ++p;
    } else if (IsDigit(static_cast<unsigned char>(*p))) {
      do ++p;
      while (p < end && IsDigit(static_cast<unsigned char>(*p)));
    } else {
      return error(InvalidChar(static_cast<unsigned char>(*p), "in numeric literal"));
    }
    if (p < end && *p == '.') {
      if (++p == end) return error(UnexpectedEnd());
      if (!IsDigit(static_cast<unsigned char>(*p))) {
        return error(InvalidChar(static_cast<unsigned char>(*p), "after decimal point in numeric literal"));
      }
      do ++p;
      while (p < end && IsDigit(static_cast<unsigned char>(*p)));
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      if (++p == end) return error(UnexpectedEnd());
      if ((*p == '+' || *p == '-') && ++p == end) return error(UnexpectedEnd());
      if (!IsDigit(static_cast<unsigned char>(*p))) {
        return error(InvalidChar(static_cast<unsigned char>(*p), "in exponent of numeric literal"));
      }
      do ++p;
      while (p < end && IsDigit(static_cast<unsigned char>(*p)));
    }
    return true;
  };

  auto scan_literal = [&](const char* lit, size_t len) -> bool {
    for (size_t i = 1; i < len; ++i) {
      if (p + i == end) return error(UnexpectedEnd());
      if (p[i] != lit[i]) return error(BadLiteral(static_cast<unsigned char>(p[i]), lit, i));
    }
    p += len;
    return true;
  };

  auto open = [&](Type t) __attribute__((always_inline)) -> bool {
    if (stack.size() >= static_cast<size_t>(kMaxDepth)) return error(util::Error{"exceeded max depth"});
    if (!push(Node{static_cast<uint64_t>(p - begin), 0, static_cast<uint64_t>(t), 0, 0, 0})) {
      return error(util::Error{"document too large"});
    }
    stack.push_back(Open{static_cast<uint32_t>(n - 1), 0, t == Type::kObject});
    ++p;
    return true;
  };

  auto close = [&]() __attribute__((always_inline)) {
    Open top = stack.back();
    stack.pop_back();
    Node& node = nodes[top.node];
    ++p;
    node.len = static_cast<uint64_t>(p - begin) - node.start;
    node.next = static_cast<uint32_t>(n);
    node.count = top.count;
  };

value:
  skip_space();
  if (p == end) return fail(UnexpectedEnd());
  switch (*p) {
    case '{':
    case '[': {
      const bool object = *p == '{';
      if (!open(object ? Type::kObject : Type::kArray)) return fail(err);
      skip_space();
      if (p == end) return fail(UnexpectedEnd());
      if (*p == (object ? '}' : ']')) {
        close();
        goto after_value;
      }
      if (!object) goto value;
      if (*p != '"') {
        return fail(InvalidChar(static_cast<unsigned char>(*p), "looking for beginning of object key string"));
      }
      goto key;
    }
    case '"': {
      const char* s = p++;
      bool plain = false;
      if (!scan_string(&plain)) return fail(err);
      ++p;
      if (!push_scalar(Type::kString, s, plain)) return too_large();
      goto after_value;
    }
    case 't': case 'f': case 'n': {
      const char* s = p;
      Type t = *p == 't' ? Type::kTrue : *p == 'f' ? Type::kFalse : Type::kNull;
      bool ok = t == Type::kTrue ? scan_literal("true", 4) : t == Type::kFalse ? scan_literal("false", 5)
                                                                               : scan_literal("null", 4);
      if (!ok) return fail(err);
      if (!push_scalar(t, s, false)) return too_large();
      goto after_value;
    }
    default: {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c != '-' && !IsDigit(c)) return fail(InvalidChar(c, "looking for beginning of value"));
      const char* s = p;
      if (!scan_number()) return fail(err);
      if (!push_scalar(Type::kNumber, s, false)) return too_large();
      goto after_value;
    }
  }

key: {
  // p is on the key's opening quote.
  const char* s = p++;
  bool plain = false;
  if (!scan_string(&plain)) return fail(err);
  ++p;
  if (!push_scalar(Type::kString, s, plain)) return too_large();
  skip_space();
  if (p == end) return fail(UnexpectedEnd());
  if (*p != ':') return fail(InvalidChar(static_cast<unsigned char>(*p), "after object key"));
  ++p;
  goto value;
}

after_value:
  if (stack.empty()) goto done;
  ++stack.back().count;
  skip_space();
  if (p == end) return fail(UnexpectedEnd());
  if (stack.back().object) {
    if (*p == ',') {
      ++p;
      skip_space();
      if (p == end) return fail(UnexpectedEnd());
      if (*p != '"') {
        return fail(InvalidChar(static_cast<unsigned char>(*p), "looking for beginning of object key string"));
      }
      goto key;
    }
    if (*p == '}') {
      close();
      goto after_value;
    }
    return fail(InvalidChar(static_cast<unsigned char>(*p), "after object key:value pair"));
  }
  if (*p == ',') {
    ++p;
    goto value;
  }
  if (*p == ']') {
    close();
    goto after_value;
  }
  return fail(InvalidChar(static_cast<unsigned char>(*p), "after array element"));

done:
  skip_space();
  store();
  if (p != end) return InvalidChar(static_cast<unsigned char>(*p), "after top-level value");
  return {};
}

util::Result<Document> Document::Parse(std::string_view text) {
  Document doc;
  doc.text_ = text;
  if (util::Status st = Tape::Build(text, &doc); !st.ok()) return st.error();
  return doc;
}

Document::Document(Document&& o) noexcept
    : text_(o.text_),
      nodes_(std::exchange(o.nodes_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      tape_(std::move(o.tape_)) {}

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    text_ = o.text_;
    nodes_ = std::exchange(o.nodes_, nullptr);
    size_ = std::exchange(o.size_, 0);
    tape_ = std::move(o.tape_);
  }
  return *this;
}

Document::~Document() = default;

}  // namespace json
