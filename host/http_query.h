// Reading the query of a request URL.
#ifndef QUORVANE_HOST_HTTP_QUERY_H_
#define QUORVANE_HOST_HTTP_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The first value of `key` in a form-encoded query ("%41" escapes, "+" for a
// blank); empty when missing. A pair with a bad escape is skipped.
std::string queryValue(std::string_view query, std::string_view key);

// A decimal signed 64-bit integer; the empty text and anything else give `def`.
int64_t parseI64(std::string_view s, int64_t def);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_QUERY_H_
