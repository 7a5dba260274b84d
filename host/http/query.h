// Reading a request's target: its path, its query and the query's values.
#ifndef QUORVANE_HOST_HTTP_QUERY_H_
#define QUORVANE_HOST_HTTP_QUERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct RequestTarget {
  std::string path;       // percent-decoded; as sent when it does not decode
  std::string query;      // after the first "?", still encoded
  std::string authority;  // "host:port" of an absolute-form target, else empty
};

// Splits an origin-form ("/p?q") or absolute-form ("http://host:port/p?q")
// target; other forms ("*") come back whole as the path. A path that does not
// decode keeps its "%", so it matches no route.
RequestTarget parseRequestTarget(std::string_view target);

// The first value of `key` in a form-encoded query ("%41" escapes, "+" for a
// blank); empty when missing. A pair with a bad escape is skipped.
std::string queryValue(std::string_view query, std::string_view key);

// The first pair of a form-encoded query whose name decodes to `key`, bad
// escape or not: a value that must not be taken from a later pair, or
// defaulted, when the first one is unreadable.
struct QueryParam {
  std::string_view raw;              // the value as sent
  std::optional<std::string> value;  // decoded; nothing when it does not decode
};
std::optional<QueryParam> firstQueryParam(std::string_view query, std::string_view key);

// A decimal signed 64-bit integer (an optional sign, then digits); the empty
// text gives `def`. Nothing for any other text, a value out of range included.
std::optional<int64_t> parseI64(std::string_view s, int64_t def);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_QUERY_H_
