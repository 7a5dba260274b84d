/*
 * Decodes the parts of an HTTP request target. parseRequestTarget splits off an absolute-form
 * scheme and authority, then the query, and percent-decodes the path. queryValue and
 * firstQueryParam walk the query's "&"-separated pairs through forEachPair and form-decode each
 * name before comparing it with the key. parseI64 turns a query value into an integer, with a
 * default for empty text.
 */
#include "host/http/query.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "util/hex.h"
#include "util/text.h"

namespace host {
namespace {

// Percent escapes; in a form, also "+" for a blank.
std::optional<std::string> percentDecode(std::string_view s, bool form) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (form && s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // An escape needs two more characters. For "%4" at the end, i + 2 equals the size, so the
      // whole text is rejected rather than half-decoded.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = util::HexDigitValue(s[i + 1]), lo = util::HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::string> formDecode(std::string_view s) { return percentDecode(s, true); }

// The length of "scheme://" at the front of `target`, or 0.
size_t schemePrefix(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return 0;
  size_t i = 1;
  while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) ||
                               target[i] == '+' || target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  return target.substr(i).starts_with("://") ? i + 3 : 0;
}

// Calls `visit` with each pair's name and value, still encoded, until it
// returns true.
template <typename Visit>
void forEachPair(std::string_view query, Visit visit) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped, and a pair without "=" is visited with
    // an empty value.
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (visit(pair.substr(0, eq),
              eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))) {
      return;
    }
  }
}

}  // namespace

RequestTarget parseRequestTarget(std::string_view target) {
  RequestTarget out;
  std::string_view rest = target;
  if (const size_t scheme = schemePrefix(target); scheme > 0) {
    rest = target.substr(scheme);
    const size_t end = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, end);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    out.authority = std::string(authority);
    rest = rest.substr(end);
  } else if (!target.starts_with("/")) {
    out.path = std::string(target);
    return out;
  }
  const size_t q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  if (q != std::string_view::npos) out.query = std::string(rest.substr(q + 1));
  if (path.empty()) path = "/";
  auto decoded = percentDecode(path, false);
  out.path = decoded ? std::move(*decoded) : std::string(path);
  return out;
}

std::string queryValue(std::string_view query, std::string_view key) {
  std::string out;
  forEachPair(query, [&](std::string_view k, std::string_view v) {
    if (formDecode(k) != key) return false;
    auto value = formDecode(v);
    // A pair whose value has a bad escape is passed over, so a later pair with the same name can
    // supply the value.
    if (!value) return false;
    out = std::move(*value);
    return true;
  });
  return out;
}

std::optional<QueryParam> firstQueryParam(std::string_view query, std::string_view key) {
  std::optional<QueryParam> out;
  forEachPair(query, [&](std::string_view k, std::string_view v) {
    if (formDecode(k) != key) return false;
    out = QueryParam{v, formDecode(v)};
    return true;
  });
  return out;
}

std::optional<int64_t> parseI64(std::string_view s, int64_t def) {
  if (s.empty()) return def;
  int64_t v = 0;
  if (!util::ParseInt64(s, &v)) return std::nullopt;
  return v;
}

}  // namespace host
