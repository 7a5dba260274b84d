/*
 * Decodes, checks, trims, lower-cases and case-compares UTF-8. Text is walked one character at a
 * time through DecodeRune, which leans on Utf8SeqLen to accept only well-formed sequences; a
 * failure comes back as U+FFFD with size 1, which callers tell apart from a real three-byte
 * U+FFFD. AppendRune re-encodes, as ToLower does after lowering.
 */
#include "util/text.h"

#include <utf8proc.h>

#include <charconv>

#include "util/utf8.h"

namespace util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The start of the last character of s, assuming s is not empty: an invalid
// trailing byte is a character of its own.
size_t LastRuneStart(std::string_view s) {
  size_t end = s.size();
  size_t start = end - 1;
  // A character spans at most four bytes, so the search back stops at end - 4; for "x\x85" it
  // backs up to 'x', whose one byte does not reach the end, so the lone 0x85 is returned as the
  // last character.
  size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) start--;
  Rune r = DecodeRune(s.substr(start));
  if (start + r.size == end) return start;
  return end - 1;
}

bool IsSpaceAt(std::string_view s, size_t* size) {
  Rune r = DecodeRune(s);
  *size = r.size;
  // An invalid byte decodes to U+FFFD, which is not space either.
  return IsSpace(r.cp);
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  // Size 0 only here; loops that advance by size stop on empty input first, as the ones in this
  // file do.
  if (s.empty()) return {kReplacement, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const size_t n = Utf8SeqLen(p, p + s.size());
  if (n == 0) return {kReplacement, 1};
  // 0x7F >> n keeps the lead byte's payload bits: for "\xC3\xA9", n is 2, 0xC3 & 0x1F is 3, and (3
  // << 6) | 0x29 gives U+00E9.
  char32_t cp = b0 & (0x7F >> n);
  for (size_t i = 1; i < n; i++) cp = (cp << 6) | (p[i] & 0x3F);
  return {cp, n};
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    // A literal U+FFFD is three bytes; a decoding failure is one.
    if (r.cp == kReplacement && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t size;
  while (!s.empty() && IsSpaceAt(s, &size)) s.remove_prefix(size);
  while (!s.empty()) {
    size_t start = LastRuneStart(s);
    if (!IsSpaceAt(s.substr(start), &size)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool IsPrint(char32_t cp) {
  if (cp == ' ') return true;
  if (cp > 0x10FFFF) return false;
  utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // In utf8proc's category order, Lu through So covers letters, marks, numbers, punctuation and
  // symbols, leaving out separators, controls, format, surrogate, private-use and unassigned code
  // points.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

void AppendRune(std::string* out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.cp == 0xFFFD && r.size == 1) {
      out.push_back(s[0]);  // an invalid byte stays as it is
    } else {
      AppendRune(&out,
                 static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp))));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    Rune ra = DecodeRune(a);
    Rune rb = DecodeRune(b);
    bool bad_a = ra.cp == kReplacement && ra.size == 1;
    bool bad_b = rb.cp == kReplacement && rb.size == 1;
    if (bad_a || bad_b) {
      // An invalid byte matches only the same byte.
      if (!(bad_a && bad_b && a[0] == b[0])) return false;
    } else if (ra.cp != rb.cp) {
      auto ca = static_cast<utf8proc_int32_t>(ra.cp);
      auto cb = static_cast<utf8proc_int32_t>(rb.cp);
      // Both directions are tried: the Kelvin sign lowers to k, while long s and final sigma meet
      // their partners only once upper-cased.
      if (utf8proc_tolower(ca) != utf8proc_tolower(cb) &&
          utf8proc_toupper(ca) != utf8proc_toupper(cb)) {
        return false;
      }
    }
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  // Each side advances by its own character size, so texts of different byte lengths can match,
  // but both must run out together.
  return a.empty() && b.empty();
}

bool ParseInt64(std::string_view s, int64_t* out) {
  // std::from_chars takes a leading minus but no plus, so the plus is stripped by hand, and "+-1"
  // is refused since from_chars would accept what follows.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  int64_t v;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow and empty input come back as errors, and anything left unparsed, such as the x of
  // "0x10" or a trailing space, fails as well.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  *out = v;
  return true;
}

}  // namespace util
