#include "drivers/text_driver/text_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_driver {
namespace {

std::vector<std::string> URLs(std::string_view doc) {
  auto got = listURLs(doc);
  EXPECT_TRUE(got.ok());
  std::vector<std::string> names;
  for (const auto& r : got->rows) {
    EXPECT_EQ(r.kind, "url");
    EXPECT_EQ(r.size, static_cast<int64_t>(r.name.size()));
    names.push_back(r.name);
  }
  EXPECT_TRUE(got->children.empty());
  // Rows are reserved for exactly the matches: fewer would regrow the list,
  // more would let a document of near-misses reserve many times its size.
  EXPECT_EQ(got->rows.capacity(), got->rows.size());
  return names;
}

TEST(ListURLs, FindsURLsInOrderWithRepeats) {
  struct Case {
    std::string doc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n  \n", {}},
      {"a http://x.org b http://x.org c http://x.org",
       {"http://x.org", "http://x.org", "http://x.org"}},
      {"HTTP://X.ORG and Https://x.org", {}},
      {"see https://a.b/c.", {"https://a.b/c."}},
      {"(https://a.b/c)", {"https://a.b/c)"}},
      {"https:// http://", {}},
      {"<a href=\"http://a/q?x=1&y=2\">http://b/'c</a>", {"http://a/q?x=1&y=2", "http://b/"}},
      {"http://a\tb http://c\rd http://e\fx http://f\vy",
       {"http://a", "http://c", "http://e", "http://f\vy"}},
      {"xhttp://glued.example", {"http://glued.example"}},
      {"&amp; http://a/?b=&amp;c", {"http://a/?b=&amp;c"}},
      {"httphttps://a http://http://b https:/c http:// d httpshttp://e",
       {"https://a", "http://http://b", "http://e"}},
      {"http://a'http://b\"http://c>http://", {"http://a", "http://b", "http://c"}},
      {"ends with http", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(URLs(c.doc), c.want) << c.doc;
}

// Non-ASCII text: a multi-byte character, a non-breaking space (not white
// space for the pattern) and bytes that are not UTF-8 all stay inside a URL.
TEST(ListURLs, NonAsciiBytesNeitherEndNorBreakAURL) {
  EXPECT_EQ(URLs("\xe2\x86\x92https://例え.jp/パス\xe2\x80\xa8x y"),
            std::vector<std::string>{"https://例え.jp/パス\xe2\x80\xa8x"});
  EXPECT_EQ(URLs("http://a/\xc2\xa0z http://b/\xff\xfe\x80q\"r"),
            (std::vector<std::string>{"http://a/\xc2\xa0z", "http://b/\xff\xfe\x80q"}));
  EXPECT_EQ(URLs("\xffhttp://c/\xc3"), std::vector<std::string>{"http://c/\xc3"});
}

TEST(ListURLs, LargeDocumentIsScannedWhole) {
  std::string doc;
  for (int i = 0; i < 20000; ++i) doc += "word http://h/" + std::to_string(i) + " ";
  auto names = URLs(doc);
  ASSERT_EQ(names.size(), 20000u);
  EXPECT_EQ(names.back(), "http://h/19999");
}

// Near-misses in bulk reserve nothing: a run of "http" or of schemes glued
// into one URL lists what matches and no more.
TEST(ListURLs, RepeatedSchemesReserveOnlyWhatMatches) {
  std::string http_run;
  for (int i = 0; i < (1 << 20); ++i) http_run += "http";
  EXPECT_EQ(URLs(http_run + " http://x"), std::vector<std::string>{"http://x"});

  std::string glued;
  for (int i = 0; i < (1 << 18); ++i) glued += "http://";
  std::vector<std::string> one = URLs(glued + "z");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), glued.size() + 1);
}

}  // namespace
}  // namespace text_driver
