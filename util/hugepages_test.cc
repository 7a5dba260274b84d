#include "util/hugepages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
      {0, 100},
      {100, 5000},
      {5000, 100},
      {64 << 10, 2 * kMiB},
      {2 * kMiB, 64 << 10},
      {2 * kMiB, 2 * kMiB + 1},
      {3 * kMiB, 9 * kMiB},
      {9 * kMiB, 3 * kMiB},
      {kMiB, 4 * kMiB},
      {4 * kMiB, 1},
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
    // NOLINTNEXTLINE(bugprone-use-after-move): the emptied buffer is what is checked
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

// Bytes appended in pieces of every size, across the change from the heap to
// a mapping and the growth of a mapping, are all kept; truncating keeps the front.
TEST(HugePages, BytesKeepEveryPieceAppended) {
  for (size_t piece : {size_t{1}, size_t{4095}, size_t{100000}, size_t{3} << 20}) {
    std::string want;
    hugepages::Bytes b;
    while (want.size() < (9u << 20)) {
      std::string p(piece, '\0');
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(want.size() + i * 131);
      b.append(p);
      want += p;
      if (piece == 1 && want.size() > (3u << 20)) break;  // a byte at a time is slow
    }
    ASSERT_EQ(b.size(), want.size()) << piece;
    EXPECT_TRUE(b.view() == want) << piece;
    b.resize(1000);
    EXPECT_EQ(b.view(), std::string_view(want).substr(0, 1000)) << piece;
    b.append("xyz");
    EXPECT_EQ(b.view().substr(998), want.substr(998, 2) + "xyz") << piece;
  }
}
