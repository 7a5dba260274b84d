#include "util/hugepages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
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
    Buffer b;
    if (from > 0) b.Resize(from);
    FillPattern(b.data(), from, 7);
    b.Resize(to);
    EXPECT_EQ(b.size(), to);
    EXPECT_TRUE(HasPattern(b.data(), std::min(from, to), 7)) << from << " -> " << to;
    std::memset(b.data(), 1, to);
  }
}

// A move hands the bytes over without copying them; the emptied buffer can be
// used again. Freeing twice or not at all shows under the sanitizers.
TEST(HugePages, MovesHandOwnershipOver) {
  for (size_t n : {size_t{100}, size_t{3} << 20}) {
    Buffer a(n);
    FillPattern(a.data(), n, 3);
    const char* bytes = a.data();
    Buffer b(std::move(a));
    EXPECT_EQ(b.data(), bytes);
    EXPECT_EQ(b.size(), n);
    EXPECT_EQ(a.size(), 0u);
    Buffer c(10);
    c = std::move(b);
    EXPECT_EQ(c.data(), bytes);
    EXPECT_TRUE(HasPattern(c.data(), n, 3));
    a.Resize(5);
    FillPattern(a.data(), 5, 1);
    EXPECT_TRUE(HasPattern(a.data(), 5, 1));
  }
}

}  // namespace
}  // namespace hugepages

TEST(HugePages, ReserveStringKeepsTheTextAndMakesRoom) {
  for (size_t n : {size_t{10}, size_t{8} << 20}) {
    std::string s = "head";
    hugepages::ReserveString(&s, n);
    EXPECT_EQ(s, "head");
    EXPECT_GE(s.capacity(), 4 + n);
  }
}
