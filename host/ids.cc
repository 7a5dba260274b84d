#include "host/ids.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>

namespace host {
namespace {

// One counter for the whole process, shared by upload and handle ids and by
// every Store, so no id is ever issued twice. Changed only under a Store's
// write lock; atomic because two Stores do not share that lock.
std::atomic<int64_t> idCounter{0};

}  // namespace

std::string newID(std::string_view prefix) {
  return fmt::format("{}-{}", prefix, idCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

int64_t newIDs(int64_t n) { return idCounter.fetch_add(n, std::memory_order_relaxed) + 1; }

std::optional<int64_t> handleNumber(std::string_view hid) {
  constexpr std::string_view prefix = "hdl-";
  if (!hid.starts_with(prefix)) return std::nullopt;
  std::string_view digits = hid.substr(prefix.size());
  if (digits.empty() || digits.size() > 19 || digits.front() == '0') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace host
