/*
 * Compiles patterns as Latin-1 with RE2's logging off, so a bad pattern shows up only as a Panic
 * carrying RE2's error text, and lists each distinct link once.
 */
#include "drivers/driverlib/byte_pattern.h"

#include <fmt/format.h>

#include "drivers/driverlib/runtime.h"

namespace driverlib {

std::unique_ptr<const RE2> CompileBytePattern(std::string_view pattern) {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingLatin1);
  opt.set_log_errors(false);
  auto re = std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opt);
  if (!re->ok()) {
    throw Panic(fmt::format("cannot compile the pattern {}: {}", pattern, re->error()));
  }
  return re;
}

void DistinctLinks::Add(std::string link) {
  auto [it, added] = seen_.insert(std::move(link));
  // The row copies the set's stored string, since link was moved into the set.
  if (added) rows_->push_back({*it, "url", static_cast<int64_t>(it->size())});
}

}  // namespace driverlib
