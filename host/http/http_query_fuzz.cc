// Request targets and queries on any bytes: an origin-form target's path is
// its decoded path or, when that does not decode, the path as sent; the query
// is what follows the first "?"; query values never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/http/query.h"
#include "util/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const host::RequestTarget t = host::parseRequestTarget(target);
  if (target.starts_with("/")) {
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    FUZZ_CHECK(t.authority.empty());
    FUZZ_CHECK(t.query ==
               (q == std::string_view::npos ? std::string_view() : target.substr(q + 1)));
    // Decoding only shortens; a path that did not decode is kept as sent.
    FUZZ_CHECK(t.path.size() <= path.size());
    if (path.find('%') == std::string_view::npos) FUZZ_CHECK(t.path == path);
  }

  // The query as its own key, and a few usual keys.
  for (std::string_view key : {"id", "offset", "length", ""}) (void)host::queryValue(target, key);
  const std::string own = host::queryValue(target, target.substr(0, target.find('=')));
  FUZZ_CHECK(own.size() <= size);
  for (std::string_view key : {"offset", "length"}) {
    // The first pair's value as sent lies inside the query; decoded, it only shortens.
    if (const auto param = host::firstQueryParam(target, key)) {
      FUZZ_CHECK(param->raw.empty() ||
                 (param->raw.data() >= target.data() &&
                  param->raw.data() + param->raw.size() <= target.data() + target.size()));
      if (param->value) FUZZ_CHECK(param->value->size() <= param->raw.size());
    }
  }
  (void)host::parseI64(target, 7);
  return 0;
}
