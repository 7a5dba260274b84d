/*
 * Validates JSON text and records each kept value as a Node on a tape: start offset, length, type,
 * a plain flag for strings, the index just past the value's subtree and, for containers, a member
 * count. TapeBuilder::Feed can be called again with a longer text; when the bytes end inside a
 * value it saves a resume point in at_ and pos_, plus any partial string state, and returns false.
 * Keep::kTopLevel records only the root and its direct members. Take moves the tape into a
 * Document, and Document::Parse does the whole sequence over a complete text.
 */
#include "util/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "util/endian.h"
#include "util/hex.h"
#include "util/hugepages.h"
#include "util/json_bytes.h"
#include "util/json_tape.h"

namespace json {

namespace {

using bytes::BelowMask;
using bytes::EqualMask;
using bytes::FirstByte;
using util::LoadLE64;

// Only the four JSON whitespace bytes count; form feed and vertical tab do not.
constexpr bool IsSpaceByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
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
  // Controls and bytes 0x7f and up show as hex: byte 0x01 gives '\x01'.
  if (c < 0x20 || c >= 0x7f) return fmt::format("'\\x{:02x}'", c);
  return fmt::format("'{}'", static_cast<char>(c));
}

// The error builders are marked cold and kept out of line, off the scanning loop's path.
[[gnu::cold, gnu::noinline]] util::Error InvalidChar(unsigned char c, std::string_view context) {
  return util::Error{fmt::format("invalid character {} {}", QuoteChar(c), context)};
}

[[gnu::cold, gnu::noinline]] util::Error UnexpectedEnd() {
  return util::Error{"unexpected end of JSON input"};
}

// i indexes the expected letter: BadLiteral('x', "true", 3) gives "invalid character 'x' in
// literal true (expecting 'e')".
[[gnu::cold, gnu::noinline]] util::Error BadLiteral(unsigned char c, const char* literal,
                                                    size_t i) {
  return InvalidChar(c,
                     fmt::format("in literal {} (expecting {})", literal, QuoteChar(literal[i])));
}

}  // namespace

TapeBuilder::TapeBuilder(Until until, size_t size_hint, Keep keep)
    : until_(until), keep_(keep), size_hint_(size_hint) {}

TapeBuilder::~TapeBuilder() = default;

Document TapeBuilder::Take(std::string_view text) {
  Document doc;
  doc.text_ = text;
  doc.tape_ = std::move(tape_);
  // The tape's bytes move with the Buffer, so nodes_ is taken from doc.tape_ after the move.
  doc.nodes_ = reinterpret_cast<Document::Node*>(doc.tape_.data());
  // The builder's count drops to zero along with its emptied tape.
  doc.size_ = std::exchange(size_, 0);
  return doc;
}

util::Result<bool> TapeBuilder::Feed(std::string_view text, bool final) {
  // Scan is instantiated per keep mode, so kept() is a constant true in the full mode.
  return keep_ == Keep::kTopLevel ? Scan<true>(text, final) : Scan<false>(text, final);
}

// The hot loop keeps the tape and the position in locals, so that stores to
// nodes cannot be taken to alias them; every way out stores them back.
template <bool kTopLevel>
util::Result<bool> TapeBuilder::Scan(std::string_view text, bool final) {
  using Node = Document::Node;
  const char* const begin = text.data();
  const char* p = begin + pos_;
  const char* const end = begin + text.size();

  // Only the first Feed sizes the tape: a 6,000-byte hint gives 1,016 nodes, and a hint of zero
  // gives 16.
  if (tape_.size() == 0) {
    // Typical documents spend about eight bytes per value; growing is cheap.
    tape_.Resize(std::min<size_t>(size_hint_ / 6 + 16, size_t{1} << 26) * sizeof(Node));
  }
  Node* nodes = reinterpret_cast<Node*>(tape_.data());
  size_t n = size_;
  size_t cap = tape_.size() / sizeof(Node);
  std::vector<Open>& stack = stack_;
  // The count survives a throw or a syntax error ending the scan.
  struct StoreBack {
    TapeBuilder* b;
    size_t& n;
    ~StoreBack() { b->size_ = n; }
  } store_back{this, n};

  auto push = [&](Node node) __attribute__((always_inline))->bool {
    if (n == cap) [[unlikely]] {
      // At kMaxNodes the push fails and callers report "document too large".
      if (cap >= Tape::kMaxNodes) return false;
      size_t ncap = std::min<size_t>(cap * 2, Tape::kMaxNodes);
      tape_.Resize(ncap * sizeof(Node));
      // Resize may move the bytes, so the local node pointer is reloaded.
      nodes = reinterpret_cast<Node*>(tape_.data());
      cap = ncap;
    }
    nodes[n++] = node;
    return true;
  };
  // A scalar from s to p.
  // Values inside the root's members and elements are not kept when kTopLevel.
  auto kept = [&]() __attribute__((always_inline)) { return !kTopLevel || stack.size() <= 1; };
  auto push_scalar = [&](Type t, const char* s, bool plain) __attribute__((always_inline)) {
    if (!kept()) return true;
    // A scalar's subtree is itself alone, so its next index is the slot right after it.
    return push(Node{static_cast<uint64_t>(s - begin), static_cast<uint64_t>(p - s),
                     static_cast<uint64_t>(t), plain, static_cast<uint32_t>(n + 1), 0});
  };
  auto skip_space = [&]() __attribute__((always_inline)) {
    while (p < end && IsSpaceByte(static_cast<unsigned char>(*p))) ++p;
  };
  auto too_large = [&]() { return util::Error{"document too large"}; };
  // The bytes so far end before the value does: resume at `at` from `from`.
  auto more = [&](At at, const char* from) -> util::Result<bool> {
    // from is the start of the unfinished token or the spot where scanning stopped, so the next
    // Feed rescans from there.
    at_ = at;
    pos_ = static_cast<size_t>(from - begin);
    return false;
  };
  auto ended = [&](At at, const char* from) -> util::Result<bool> {
    if (!final) return more(at, from);
    // With final set, running out is an error, and ended_early_ records that it came from the end
    // of input.
    ended_early_ = true;
    return UnexpectedEnd();
  };

  // Scanners report a fault here and return false; `cut` tells that the fault
  // is the end of the bytes, found in the token that begins at `token`.
  util::Error err;
  bool cut = false;
  auto error = [&](util::Error e) {
    err = std::move(e);
    return false;
  };
  auto end_of_bytes = [&]() {
    cut = true;
    return error(UnexpectedEnd());
  };
  // After a scanner failed in the token that begins at `token`.
  auto failed = [&](const char* token) -> util::Result<bool> {
    // When more bytes may follow, a cut token restarts at its first byte as a new value.
    if (cut) return ended(At::kValue, token);
    return err;
  };

  // Validates a string body from p, which is after its opening quote or on a
  // byte where an earlier scan stopped; leaves p on the closing quote. `high`
  // gathers the bytes, `escaped` tells whether there was an escape. At the end
  // of the bytes p is left where the scan can resume.
  auto scan_string = [&](uint64_t & high, bool& escaped) __attribute__((always_inline))->bool {
    for (;;) {
      while (end - p >= 8) {
        // Eight bytes at a time: m flags each quote, backslash or control byte, and FirstByte
        // gives the index of the first flagged one.
        uint64_t w = LoadLE64(p);
        uint64_t m = EqualMask(w, '"') | EqualMask(w, '\\') | BelowMask(w, 0x20);
        if (m != 0) {
          unsigned k = FirstByte(m);
          // Only the bytes before the flagged one join high: k = 3 gives the mask 0xFFFFFF.
          high |= w & ((uint64_t{1} << (8 * k)) - 1);
          p += k;
          goto special;
        }
        high |= w;
        p += 8;
      }
      for (;;) {
        if (p == end) return end_of_bytes();
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c;
        ++p;
      }
    special:
      unsigned char c = static_cast<unsigned char>(*p);
      // p stays on the closing quote; the caller steps past it.
      if (c == '"') return true;
      if (c != '\\') return error(InvalidChar(c, "in string literal"));
      const char* escape = p;
      escaped = true;
      // Rewinding to the backslash makes the next Feed rescan the whole escape.
      if (++p == end) return p = escape, end_of_bytes();
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': ++p; break;
        case 'u':
          ++p;
          // Only the four digits are checked, each in either case.
          for (int i = 0; i < 4; ++i, ++p) {
            if (p == end) return p = escape, end_of_bytes();
            if (!IsHex(static_cast<unsigned char>(*p))) {
              return error(InvalidChar(static_cast<unsigned char>(*p),
                                       "in \\u hexadecimal character escape"));
            }
          }
          break;
        default: return error(InvalidChar(static_cast<unsigned char>(*p), "in string escape code"));
      }
    }
  };

  auto scan_number = [&]() __attribute__((always_inline))->bool {
    // A lone '-' at the end is a cut number; "-x" fails below with "in numeric literal".
    if (*p == '-' && ++p == end) return end_of_bytes();
    // A leading zero takes no more digits: in "012" the number ends after 0 and the 1 is left to
    // what follows.
    if (*p == '0') {
      ++p;
    } else if (IsDigit(static_cast<unsigned char>(*p))) {
      do ++p;
      while (p < end && IsDigit(static_cast<unsigned char>(*p)));
    } else {
      return error(InvalidChar(static_cast<unsigned char>(*p), "in numeric literal"));
    }
    // A fraction needs at least one digit after the point, and an exponent needs one after its
    // optional sign.
    if (p < end && *p == '.') {
      if (++p == end) return end_of_bytes();
      if (!IsDigit(static_cast<unsigned char>(*p))) {
        return error(
            InvalidChar(static_cast<unsigned char>(*p), "after decimal point in numeric literal"));
      }
      do ++p;
      while (p < end && IsDigit(static_cast<unsigned char>(*p)));
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      if (++p == end) return end_of_bytes();
      if ((*p == '+' || *p == '-') && ++p == end) return end_of_bytes();
      if (!IsDigit(static_cast<unsigned char>(*p))) {
        return error(InvalidChar(static_cast<unsigned char>(*p), "in exponent of numeric literal"));
      }
      do ++p;
      while (p < end && IsDigit(static_cast<unsigned char>(*p)));
    }
    return true;
  };

  auto scan_literal = [&](const char* lit, size_t len) -> bool {
    // The dispatch already matched the first letter, so checking starts at index 1.
    for (size_t i = 1; i < len; ++i) {
      if (p + i == end) return end_of_bytes();
      if (p[i] != lit[i]) return error(BadLiteral(static_cast<unsigned char>(p[i]), lit, i));
    }
    // p moves only once the whole literal has matched.
    p += len;
    return true;
  };

  constexpr uint32_t kNotKept = std::numeric_limits<uint32_t>::max();
  auto open = [&](Type t) __attribute__((always_inline))->bool {
    // The depth limit is checked before anything is pushed, so a refused container leaves no node.
    if (stack.size() >= static_cast<size_t>(kMaxDepth))
      return error(util::Error{"exceeded max depth"});
    uint32_t node = kNotKept;
    if (kept()) {
      if (!push(Node{static_cast<uint64_t>(p - begin), 0, static_cast<uint64_t>(t), 0, 0, 0})) {
        return error(util::Error{"document too large"});
      }
      // node is the tape index that close() fills in later; kNotKept marks an unrecorded
      // container.
      node = static_cast<uint32_t>(n - 1);
    }
    stack.push_back(Open{node, 0, t == Type::kObject});
    ++p;
    return true;
  };

  auto close = [&]() __attribute__((always_inline)) {
    Open top = stack.back();
    stack.pop_back();
    ++p;
    // Only the top-level mode leaves containers unrecorded.
    if (kTopLevel && top.node == kNotKept) return;
    Node& node = nodes[top.node];
    // The length runs from the opening bracket through the closing one: "[1,2]" gives 5.
    node.len = static_cast<uint64_t>(p - begin) - node.start;
    // next is the index after the container's last recorded descendant.
    node.next = static_cast<uint32_t>(n);
    // A kept container whose own values were not kept has none to show.
    node.count = kTopLevel && !stack.empty() ? 0 : top.count;
  };

  // A string from s, its body scanned from p on; a key when `key`.
  const char* s;
  uint64_t high;
  bool escaped;
  bool key;

  // Resuming jumps straight into the state where the previous Feed stopped; kString first restores
  // the partial string's start, gathered bytes, escape flag and key flag.
  switch (at_) {
    case At::kValue: goto value;
    case At::kOpened: goto opened;
    case At::kColon: goto colon;
    case At::kAfter: goto after_counted;
    case At::kNextKey: goto next_key;
    case At::kString:
      s = begin + str_start_;
      high = str_high_;
      escaped = str_escaped_;
      key = str_key_;
      goto string_body;
  }

value:
  skip_space();
  if (p == end) return ended(At::kValue, p);
  switch (*p) {
    case '{':
    case '[': {
      // open has already set err, for depth or size.
      if (!open(*p == '{' ? Type::kObject : Type::kArray)) return err;
      goto opened;
    }
    case '"': key = false; goto string;
    case 't':
    case 'f':
    case 'n': {
      const char* t0 = p;
      Type t = *p == 't' ? Type::kTrue : *p == 'f' ? Type::kFalse : Type::kNull;
      bool ok = t == Type::kTrue    ? scan_literal("true", 4)
                : t == Type::kFalse ? scan_literal("false", 5)
                                    : scan_literal("null", 4);
      if (!ok) return failed(t0);
      if (!push_scalar(t, t0, false)) return too_large();
      goto after_value;
    }
    default: {
      unsigned char c = static_cast<unsigned char>(*p);
      // Any other first byte starts no value: 'x' gives "invalid character 'x' looking for
      // beginning of value".
      if (c != '-' && !IsDigit(c)) return InvalidChar(c, "looking for beginning of value");
      const char* t0 = p;
      if (!scan_number()) return failed(t0);
      // A number cut by the end of the bytes so far may go on in the next.
      if (p == end && !final) return more(At::kValue, t0);
      if (!push_scalar(Type::kNumber, t0, false)) return too_large();
      goto after_value;
    }
  }

opened : {
  skip_space();
  if (p == end) return ended(At::kOpened, p);
  const bool object = stack.back().object;
  // An empty container closes at once with count 0.
  if (*p == (object ? '}' : ']')) {
    close();
    goto after_value;
  }
  if (!object) goto value;
  if (*p != '"')
    return InvalidChar(static_cast<unsigned char>(*p),
                       "looking for beginning of object key string");
  key = true;
  goto string;
}

string:
  // p is on the opening quote.
  s = p++;
  high = 0;
  escaped = false;
string_body:
  if (!scan_string(high, escaped)) {
    if (!cut) return err;
    // When final, a cut string is the end of input: the flag is set and the end error returned.
    if (final) return ended_early_ = true, err;
    str_start_ = static_cast<size_t>(s - begin);
    str_high_ = high;
    str_escaped_ = escaped;
    str_key_ = key;
    // p is where scanning stopped, not the quote; high and escaped carry what the earlier bytes
    // showed.
    return more(At::kString, p);
  }
  ++p;
  // plain means no escape, and the OR of the body bytes has no bytes::kHighs bit.
  if (!push_scalar(Type::kString, s, !escaped && (high & bytes::kHighs) == 0)) return too_large();
  // A key is pushed as its own string node but counted only with its value, once per pair.
  if (!key) goto after_value;
colon:
  skip_space();
  if (p == end) return ended(At::kColon, p);
  if (*p != ':') return InvalidChar(static_cast<unsigned char>(*p), "after object key");
  ++p;
  goto value;

after_value:
  if (stack.empty()) goto done;
  ++stack.back().count;
// A resumed scan enters here, past the increment, so the value before the break is not counted
// twice.
after_counted:
  skip_space();
  if (p == end) return ended(At::kAfter, p);
  if (stack.back().object) {
    if (*p == ',') {
      ++p;
      goto next_key;
    }
    if (*p == '}') {
      close();
      goto after_value;
    }
    return InvalidChar(static_cast<unsigned char>(*p), "after object key:value pair");
  }
  if (*p == ',') {
    ++p;
    goto value;
  }
  if (*p == ']') {
    close();
    goto after_value;
  }
  return InvalidChar(static_cast<unsigned char>(*p), "after array element");

next_key:
  skip_space();
  if (p == end) return ended(At::kNextKey, p);
  if (*p != '"')
    return InvalidChar(static_cast<unsigned char>(*p),
                       "looking for beginning of object key string");
  key = true;
  goto string;

done:
  // For a whole document only whitespace may follow the root; otherwise scanning stops right after
  // it.
  if (until_ == Until::kDocument) {
    skip_space();
    if (p != end) return InvalidChar(static_cast<unsigned char>(*p), "after top-level value");
  }
  // pos_ records how far the text has been consumed.
  pos_ = static_cast<size_t>(p - begin);
  return true;
}

util::Result<Document> Document::Parse(std::string_view text, Keep keep) {
  // The text's length serves as the tape's size hint.
  TapeBuilder b(TapeBuilder::Until::kDocument, text.size(), keep);
  // With final set every path ends in true or an error, so no resume is needed.
  util::Result<bool> done = b.Feed(text, true);
  if (!done.ok()) return done.error();
  return b.Take(text);
}

// The moved-from document is left with no nodes and size 0.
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
