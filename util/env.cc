/*
 * Reads environment variables, an unset one as empty, and parses one as a positive integer with a
 * fallback.
 */
#include "util/env.h"

#include <fmt/format.h>

#include <cstdlib>

#include "util/format.h"
#include "util/text.h"

namespace util {

std::string_view Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

Result<int64_t> PositiveIntFromEnv(const char* name, int64_t fallback, std::string_view kind) {
  const std::string_view raw = Getenv(name);
  if (raw.empty()) return fallback;
  int64_t v = 0;
  // Zero and negatives fail, as does any text ParseInt64 rejects.
  if (!ParseInt64(raw, &v) || v <= 0) {
    return Error{fmt::format("expected {} to be a positive {}, got {}", name, kind, Quote(raw))};
  }
  return v;
}

}  // namespace util
