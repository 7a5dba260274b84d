// How many bytes one budget of data held in memory may take on this machine.
#ifndef QUORVANE_UTIL_MEMORY_BUDGET_H_
#define QUORVANE_UTIL_MEMORY_BUDGET_H_

#include <cstdint>

namespace util {

// 1 GiB, or a quarter of the machine's physical memory when that is less: a
// few such budgets held at once still leave the machine room.
int64_t InMemoryBudget();

}  // namespace util

#endif  // QUORVANE_UTIL_MEMORY_BUDGET_H_
