/*
 * Finds one key's value in a form-encoded query by splitting on '&' and '=', then decoding each
 * side. Also parses signed 64-bit integers, falling back to a default.
 */
#include "host/http_query.h"

#include <optional>

#include "util/text.h"

namespace host {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> formDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // A '%' needs two more characters. For "a%4" (size 3, i=1), 3 >= 3 rejects the pair.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, from "&&" or a trailing '&', are skipped.
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto k = formDecode(pair.substr(0, eq));
    // A pair without '=' gives an empty value, so "flag" matches key "flag" with "".
    auto v = formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!k || !v) continue;
    // The first match wins, and later duplicates are ignored.
    if (*k == key) return *v;
  }
  return "";
}

int64_t parseI64(std::string_view s, int64_t def) {
  int64_t v = 0;
  if (s.empty() || !util::ParseInt64(s, &v)) return def;
  return v;
}

}  // namespace host
