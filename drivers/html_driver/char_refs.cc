#include "drivers/html_driver/char_refs.h"

#include <algorithm>
#include <cstdint>

#include "util/text.h"

namespace html_driver {
namespace {

struct NamedRef {
  std::string_view name;
  std::string_view value;
};

constexpr NamedRef kNamedRefs[] = {
#include "drivers/html_driver/html_entities.inc"
};

// Longest name in the table, ";" included.
constexpr size_t kMaxNameLength = 32;

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const NamedRef* FindName(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamedRefs), std::end(kNamedRefs), name,
                             [](const NamedRef& r, std::string_view n) { return r.name < n; });
  return it != std::end(kNamedRefs) && it->name == name ? &*it : nullptr;
}

// The C1 range as windows-1252 reads it; 0 where the byte has no character
// there, and the code point then stays as written.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char32_t NumericValue(uint32_t n) {
  if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return 0xFFFD;
  if (n >= 0x80 && n <= 0x9F && kWindows1252[n - 0x80] != 0) return kWindows1252[n - 0x80];
  return n;
}

// Decodes the reference at s[0] == '&'; returns the bytes it took, 0 when
// nothing there is a reference.
size_t DecodeOne(std::string_view s, std::string* out) {
  size_t i = 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    int base = 10;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      base = 16;
      ++i;
    }
    size_t digits_start = i;
    uint32_t n = 0;
    for (; i < s.size(); ++i) {
      int d = base == 16 ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
      if (d < 0) break;
      // Saturate past the last code point so that long digit runs cannot wrap.
      n = std::min<uint32_t>(n * base + d, 0x110000);
    }
    if (i == digits_start) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    util::AppendRune(out, NumericValue(n));
    return i;
  }
  size_t end = i;
  while (end < s.size() && end - i < kMaxNameLength && IsAlnum(s[end])) ++end;
  if (end == i) return 0;
  if (end < s.size() && s[end] == ';') ++end;
  for (size_t len = end - i; len > 0; --len) {
    if (const NamedRef* r = FindName(s.substr(i, len))) {
      out->append(r->value);
      return i + len;
    }
  }
  return 0;
}

}  // namespace

std::string DecodeCharRefs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t amp = s.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(pos, amp - pos));
    size_t taken = DecodeOne(s.substr(amp), &out);
    if (taken == 0) {
      out.push_back('&');
      taken = 1;
    }
    pos = amp + taken;
  }
  if (pos < s.size()) out.append(s.substr(pos));
  return out;
}

}  // namespace html_driver
