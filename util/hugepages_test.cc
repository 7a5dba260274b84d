#include "util/hugepages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace hugepages {
namespace {

void FillPattern(char* p, size_t n, unsigned seed) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<char>((i * 131 + seed) & 0xFF);
}

bool HasPattern(const char* p, size_t n, unsigned seed) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != static_cast<char>((i * 131 + seed) & 0xFF)) return false;
  }
  return true;
}

// Every way across the size where storage changes from malloc to a mapping
// keeps the bytes that both sizes hold, and the grown part is writable.
TEST(HugePages, ResizeKeepsBytesAcrossEveryKindOfStorage) {
  constexpr size_t kMiB = 1 << 20;
  const std::vector<std::pair<size_t, size_t>> cases = {
      {0, 100},          {100, 5000},           {5000, 100},          {64 << 10, 2 * kMiB},
      {2 * kMiB, 64 << 10}, {2 * kMiB, 2 * kMiB + 1}, {3 * kMiB, 9 * kMiB}, {9 * kMiB, 3 * kMiB},
      {kMiB, 4 * kMiB},  {4 * kMiB, 1},
  };
  for (auto [from, to] : cases) {
    char* p = from == 0 ? nullptr : Allocate(from);
    FillPattern(p, from, 7);
    p = Resize(p, from, to);
    EXPECT_TRUE(HasPattern(p, std::min(from, to), 7)) << from << " -> " << to;
    std::memset(p, 1, to);
    Free(p, to);
  }
}

TEST(HugePages, ReserveKeepsContentsAndMakesRoom) {
  std::string s = "head";
  Reserve(&s, 8 << 20);
  EXPECT_EQ(s, "head");
  EXPECT_GE(s.capacity(), (8u << 20) + 4);
  Reserve(&s, 10);  // already room: nothing moves
  EXPECT_EQ(s, "head");
}

}  // namespace
}  // namespace hugepages
