/*
 * Table tests for the UTF-8 helpers, each case pinning a boundary: sequence lengths and invalid
 * forms for DecodeRune, real versus failed U+FFFD for ValidUtf8, length limits for AppendRune,
 * each listed space for TrimSpace, category edges for IsPrint, folds across byte lengths for
 * EqualFold, and sign, digit and overflow rules for ParseInt64.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace util {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t size;
  };
  // Empty input is the one case with size 0; every invalid row reports size 1, so a caller skips
  // only the bad lead byte.
  const std::vector<Case> cases = {
      {"", 0xFFFD, 0},
      {"a", 'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xEF\xBF\xBD", 0xFFFD, 3},      // a real U+FFFD
      {"\x80", 0xFFFD, 1},              // lone continuation byte
      {"\xC0\x80", 0xFFFD, 1},          // overlong NUL
      {"\xE0\x80\x80", 0xFFFD, 1},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xE2\x82", 0xFFFD, 1},          // cut short
      {"\xFF", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in);
    // Streaming c.in names the failing case in the test output.
    EXPECT_EQ(r.cp, c.cp) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
  }
}

TEST(ValidUtf8, TellsRealReplacementFromBadBytes) {
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("plain \xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x98\x80"));
  EXPECT_FALSE(ValidUtf8("ok\xFF"));
  EXPECT_FALSE(ValidUtf8("\xE2\x82"));
  // U+DFFF is a surrogate, so these three bytes are refused although the lead and the last byte
  // have valid shapes.
  EXPECT_FALSE(ValidUtf8("\xED\xBF\xBF"));
}

TEST(AppendRune, RoundTripsAndReplacesSurrogates) {
  // Each pair straddles a change of encoded length: 0x7F/0x80 from one byte to two, 0x7FF/0x800
  // two to three, 0xFFFF/0x10000 three to four, ending at U+10FFFF.
  for (char32_t cp : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    AppendRune(&s, cp);
    Rune r = DecodeRune(s);
    EXPECT_EQ(r.cp, cp);
    // A size equal to the whole string shows AppendRune wrote exactly one character.
    EXPECT_EQ(r.size, s.size());
  }
  std::string s;
  AppendRune(&s, 0xD800);
  AppendRune(&s, 0x110000);
  // Both unencodable values come out as U+FFFD's three bytes.
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TrimSpace, UnicodeSpaceBothEnds) {
  struct Case {
    std::string in, want;
  };
  // The rows after U+200B show that bare bytes such as 0xA0 or 0x85, which are spaces only as code
  // points, are invalid alone and so are kept.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},          // U+0085 U+00A0 U+1680
      {"\xE2\x80\x80x\xE2\x80\x8A", "x"},              // U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF", "x"},  // U+2028 U+2029 U+202F
      {"\xE2\x81\x9Fx\xE3\x80\x80", "x"},              // U+205F U+3000
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is not space
      {" \xA0 ", "\xA0"},                              // a bare 0xA0 byte is invalid
      {" \xC2 ", "\xC2"},
      {"x \x85", "x \x85"},       // bare 0x85 byte
      {"\xE2\x80 ", "\xE2\x80"},  // cut-short sequence at the end
      {"a\xC2\xA0\xC2\xA0", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(IsPrint, CategoriesAndSpace) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('a'));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_TRUE(IsPrint(0xE9));
  EXPECT_TRUE(IsPrint(0x301));   // combining mark
  EXPECT_TRUE(IsPrint(0x20AC));  // currency symbol
  // U+FFFD is a symbol, so the replacement character itself prints.
  EXPECT_TRUE(IsPrint(0xFFFD));
  EXPECT_TRUE(IsPrint(0x1F600));
  EXPECT_FALSE(IsPrint('\t'));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_FALSE(IsPrint(0x85));
  EXPECT_FALSE(IsPrint(0xA0));    // a space, but not the ASCII one
  EXPECT_FALSE(IsPrint(0x200B));  // format character
  EXPECT_FALSE(IsPrint(0x2028));
  EXPECT_FALSE(IsPrint(0xE000));  // private use
  EXPECT_FALSE(IsPrint(0x0378));  // unassigned
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(EqualFold, SimpleCaseFolding) {
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_TRUE(EqualFold("apiVersion", "APIVERSION"));
  EXPECT_TRUE(EqualFold("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));  // Été / éTÉ
  // The Kelvin sign is three bytes against one, so matching cannot rest on byte lengths.
  EXPECT_TRUE(EqualFold("k", "\xE2\x84\xAA"));                       // Kelvin sign, other length
  EXPECT_TRUE(EqualFold("s", "\xC5\xBF"));                           // long s
  EXPECT_TRUE(EqualFold("\xCE\xA3", "\xCF\x82"));                    // Σ and final ς
  EXPECT_FALSE(EqualFold("a", "b"));
  EXPECT_FALSE(EqualFold("ab", "a"));
  EXPECT_FALSE(EqualFold("a", "ab"));
  EXPECT_TRUE(EqualFold("x\xFF", "X\xFF"));
  EXPECT_FALSE(EqualFold("\xFF", "\xFE"));
  // Both sides decode to U+FFFD, but a bad byte matches only the same bad byte, never a real
  // U+FFFD.
  EXPECT_FALSE(EqualFold("\xFF", "\xEF\xBF\xBD"));
}

TEST(ToLower, FoldsUnicodeAndKeepsInvalidBytes) {
  // U+0130 lowers by simple mapping to a plain i, and the bare 0xFF byte passes through.
  EXPECT_EQ(ToLower("ReadMe.MD \xC3\x89\xff\u0130"), "readme.md \xC3\xA9\xffi");
}

TEST(AsciiLower, LeavesNonAsciiAlone) {
  EXPECT_EQ(AsciiLower("ReadMe.MD \xC3\x89"), "readme.md \xC3\x89");
}

TEST(ParseInt64, SignDigitsOverflow) {
  struct Case {
    std::string in;
    bool ok;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"42", true, 42},
      {"+42", true, 42},
      {"-42", true, -42},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1_000", false, 0},
      {"0x10", false, 0},
      {"1.0", false, 0},
      {"++1", false, 0},
  };
  for (const auto& c : cases) {
    // got starts at -1 and is compared only for the cases that parse.
    int64_t got = -1;
    EXPECT_EQ(ParseInt64(c.in, &got), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace util
