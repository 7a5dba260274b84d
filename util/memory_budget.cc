/*
 * Takes a quarter of physical memory from sysconf, capped at 1 GiB, which is also the answer when
 * sysconf reports nothing.
 */
#include "util/memory_budget.h"

#include <unistd.h>

#include <algorithm>

namespace util {

int64_t InMemoryBudget() {
  constexpr int64_t kGiB = int64_t{1} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kGiB;
  return std::min(kGiB, static_cast<int64_t>(pages) * pageSize / 4);
}

}  // namespace util
