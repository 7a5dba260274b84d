/*
 * Tests the placeholder texts: Quote against a table of inputs and expected literals that covers
 * each escape form, QuotePrefix with counts inside and beyond the input, and both list forms on
 * empty and two-element lists.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays
      {"a\xFF"
       "b",
       R"("a\xffb")"},                // invalid byte
      {"\xE2\x82", R"("\xe2\x82")"},  // each bad byte on its own
      {"\xC2\x85", R"("\u0085")"},    // C1 control
      {"\xC2\xA0", R"("\u00a0")"},    // no-break space is not printable
      {"\xE2\x80\x8B", R"("\u200b")"},
      {"\xEE\x80\x80", R"("\ue000")"},          // private use
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag, format character
      {"\xF0\x9F\x9F\xBF", R"("\U0001f7ff")"},  // unassigned
  };
  // On failure the raw input is printed as context.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuotePrefix, CountsCharactersAndBadBytes) {
  EXPECT_EQ(QuotePrefix("abcdef", 3), R"("abc")");
  EXPECT_EQ(QuotePrefix("ab", 80), R"("ab")");
  EXPECT_EQ(QuotePrefix("", 80), R"("")");
  // Each two-byte character counts as one, so two of them are kept whole.
  EXPECT_EQ(QuotePrefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\"\xC3\xA9\xC3\xA9\"");
  // Each invalid byte counts as one character and is shown as \xNN.
  EXPECT_EQ(QuotePrefix("\xFF\xFE\xFD", 2), R"("\xff\xfe")");
  // A count of one keeps the whole three-byte character and drops the x after it.
  EXPECT_EQ(QuotePrefix("\xE2\x82\xAC"
                        "x",
                        1),
            "\"\xE2\x82\xAC\"");
  // Only the first 80 characters of a 100-character input are quoted.
  EXPECT_EQ(QuotePrefix(std::string(100, 'x'), 80), "\"" + std::string(80, 'x') + "\"");
}

TEST(Lists, QuotedAndPlain) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"a b", "c\"d"};
  EXPECT_EQ(QuoteList(none), "[]");
  EXPECT_EQ(ListText(none), "[]");
  EXPECT_EQ(QuoteList(two), R"(["a b" "c\"d"])");
  EXPECT_EQ(ListText(two), R"([a b c"d])");
  // Two empty elements leave just the blank between them.
  EXPECT_EQ(ListText(std::vector<std::string>{"", ""}), "[ ]");
}

}  // namespace
}  // namespace util
