#include "drivers/driverlib/byte_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/runtime.h"

namespace driverlib {
namespace {

std::vector<std::string> AllMatches(const RE2& re, std::string_view doc) {
  std::vector<std::string> out;
  ForEachMatch<1>(re, doc, [&](const auto& g) { out.emplace_back(g[0]); });
  return out;
}

// Bytes that are not UTF-8 are ordinary characters: they neither end a match
// nor stop the search for the next one.
TEST(BytePattern, MatchesAcrossBytesThatAreNotUtf8) {
  auto re = CompileBytePattern(R"(https?://[^\s'">]+)");
  EXPECT_EQ(AllMatches(*re, "\xff https://a\xff\xfe/b\x80 x http://c\"d"),
            (std::vector<std::string>{"https://a\xff\xfe/b\x80", "http://c"}));
}

// An empty match moves the search one byte on instead of matching forever.
TEST(BytePattern, EmptyMatchesAdvance) {
  auto re = CompileBytePattern("x*");
  EXPECT_EQ(AllMatches(*re, "axxb"), (std::vector<std::string>{"", "xx", "", ""}));
}

TEST(BytePattern, FirstMatchGivesGroupsOrNothing) {
  auto re = CompileBytePattern(R"(v(\d+))");
  auto m = FirstMatch<2>(*re, "a v12 v34");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)[1], "12");
  EXPECT_FALSE(FirstMatch<2>(*re, "none").has_value());
}

TEST(BytePattern, BadPatternCrashesTheDriver) {
  EXPECT_THROW(CompileBytePattern("(unclosed"), Panic);
}

TEST(BytePattern, DistinctLinksListsEachLinkOnce) {
  std::vector<Resource> rows;
  DistinctLinks links(&rows);
  for (const char* l : {"http://a", "http://bb", "http://a"}) links.Add(l);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "http://a");
  EXPECT_EQ(rows[1].name, "http://bb");
  EXPECT_EQ(rows[1].kind, "url");
  EXPECT_EQ(rows[1].size, 9);
}

}  // namespace
}  // namespace driverlib
