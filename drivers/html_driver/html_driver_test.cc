/*
 * Checks pageTitle's decoding and white-space collapsing, and checks listHTML's rows: an optional
 * title row followed by distinct absolute links. Rows requires every listing to succeed with no
 * children. Url builds the expected link row, whose size is the link's length.
 */
#include "drivers/html_driver/html_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace html_driver {
namespace {

using driverlib::Resource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<Resource> Rows(std::string_view doc) {
  auto got = listHTML(doc);
  EXPECT_TRUE(got.ok());
  EXPECT_TRUE(got->children.empty());
  return got->rows;
}

Resource Url(const std::string& link) { return {link, "url", static_cast<int64_t>(link.size())}; }

TEST(PageTitle, FirstTitleDecodedAndCollapsed) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // The cases cover: white space trimmed and collapsed, the first title of several, Unicode spaces
  // such as U+3000 and U+2028, invalid bytes kept as they are, tags kept inside a title, an
  // unclosed title, and a tag that merely starts with "title".
  const Case cases[] = {
      {"<title>  Hello\nWorld </title>", "Hello World"},
      {"<TITLE lang=en>A &amp; B</Title><title>second</title>", "A & B"},
      {"<title>a&nbsp;\u3000b\u2028c\xc2\x85</title>", "a b c"},
      {"<title>\xff  caf\xc3\xa9 \xfe</title>", "\xff caf\xc3\xa9 \xfe"},
      {"<title>one\n<b>two</b>\n</title>", "one <b>two</b>"},
      {"<title>no end", ""},
      {"<titlex>odd</title>", "odd"},
      {"<title></title>", ""},
      {"no title at all", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pageTitle(c.doc), c.want) << c.doc;
}

TEST(ListHTML, TitleThenDistinctLinks) {
  auto rows = Rows(
      "<html><head><title>  Hello\nWorld </title></head>"
      "<a href=\"https://a.example/x?p=1&amp;q=2\">a</a>"
      "<img src='http://img.example/i.png'>"
      "<a HREF = https://a.example/x?p=1&q=2>again</a>"
      "<div data-src=\"http://data.example\"></div>"
      "<a href=\"/relative\">rel</a><a href=\"ftp://x\">ftp</a>"
      "<a href=\"HTTPS://Caps.Example/\">caps</a>");
  // The title row's size is 11, the length of "Hello World" alone. The second a.example link
  // decodes to the same text as the first and is dropped. data-src matches because the pattern
  // finds "src" inside it. The relative and ftp links are skipped.
  EXPECT_THAT(rows, ElementsAre(Resource{"title: Hello World", "kv", 11},
                                Url("https://a.example/x?p=1&q=2"), Url("http://img.example/i.png"),
                                Url("http://data.example"), Url("HTTPS://Caps.Example/")));
}

TEST(ListHTML, NothingToShow) {
  EXPECT_THAT(Rows(""), IsEmpty());
  EXPECT_THAT(Rows("\n\n \t"), IsEmpty());
  // A bare URL outside an attribute is not listed.
  EXPECT_THAT(Rows("<p>plain</p> http://bare.example"), IsEmpty());
}

TEST(ListHTML, UnquotedLinkEndsAtBlankOrBracket) {
  EXPECT_THAT(Rows("<a href=http://x.example/a b>"), ElementsAre(Url("http://x.example/a")));
  EXPECT_THAT(Rows("<a href=http://y.example/a>t</a>"), ElementsAre(Url("http://y.example/a")));
}

// Bytes: non-ASCII characters and invalid bytes stay inside a link, and the
// long s, which folds to "s" in a case-insensitive match on text, still
// introduces a link.
TEST(ListHTML, NonAsciiBytes) {
  EXPECT_THAT(Rows("<a href=\"http://例え.jp/\xff\xc3\xa9x\">"),
              ElementsAre(Url("http://例え.jp/\xff\xc3\xa9x")));
  EXPECT_THAT(Rows("<img \xc5\xbfrc=\"http\xc5\xbf://x.example\">"),
              ElementsAre(Url("http\xc5\xbf://x.example")));
  // Latin-1 folding must not apply: U+00E5 is not the long s.
  EXPECT_THAT(Rows("<img \xe5\xbfrc=\"http://x.example\">"), IsEmpty());
  EXPECT_THAT(Rows("<a href=\"http://a.example/\xc2\xa0z\">"),
              ElementsAre(Url("http://a.example/\xc2\xa0z")));
}

TEST(ListHTML, TitleOnlyAndLinkOnly) {
  EXPECT_THAT(Rows("<title>T</title>"), ElementsAre(Resource{"title: T", "kv", 1}));
  // A title of only white space collapses to empty, so no title row is written.
  EXPECT_THAT(Rows("<title> </title><a href='http://l'>"), ElementsAre(Url("http://l")));
}

}  // namespace
}  // namespace html_driver
