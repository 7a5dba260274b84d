#include "drivers/html_driver/char_refs.h"

#include <gtest/gtest.h>

namespace html_driver {
namespace {

TEST(DecodeCharRefs, DecodesAsInText) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      // Named, with and without ";" for the legacy names.
      {"a&amp;b", "a&b"},
      {"a&ampb", "a&b"},
      {"&lt;p&gt;", "<p>"},
      {"&AMP;&AMP", "&&"},
      {"&eacute;t&eacute", "été"},
      {"x&nbsp;y", "x\u00a0y"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"&NotNestedGreaterGreater;", "\u2aa2\u0338"},
      {"&fjlig;", "fj"},
      // The longest legacy prefix wins when the full name is unknown.
      {"&notit;", "\u00acit;"},
      {"&notin;", "\u2209"},
      {"&notin", "\u00acin"},
      // Names that need ";" and lack it, and unknown names, stay.
      {"&hellip", "&hellip"},
      {"&hellip;", "\u2026"},
      {"&bogus; &zz", "&bogus; &zz"},
      {"& &; &#; &#x; &#xg; &#a", "& &; &#; &#x; &#xg; &#a"},
      {"AT&T", "AT&T"},
      {"&&amp;&", "&&&"},
      // Decimal and hexadecimal, ";" optional.
      {"&#65;&#x42;&#X43;&#68", "ABCD"},
      {"&#x1F600;", "\U0001F600"},
      {"&#0065x", "Ax"},
      {"&#x41g", "Ag"},
      // The standard's replacements.
      {"&#0;", "\ufffd"},
      {"&#xD800;&#xDFFF;", "\ufffd\ufffd"},
      {"&#x110000;", "\ufffd"},
      {"&#99999999999999999999;", "\ufffd"},
      {"&#x80;&#150;&#x9F;", "\u20ac\u2013\u0178"},
      {"&#x81;&#x8D;", "\u0081\u008d"},
      {"&#xFFFF;&#x0D;", "\uffff\r"},
      // Bytes that are not UTF-8 pass through untouched.
      {"\xff&amp;\xc3", "\xff&\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCharRefs(c.in), c.want) << c.in;
}

TEST(DecodeCharRefs, ManyAmpersandsStayLinear) {
  std::string in(1 << 20, '&');
  EXPECT_EQ(DecodeCharRefs(in), in);
  std::string names;
  for (int i = 0; i < 50000; ++i) names += "&CounterClockwiseContourIntegraX";
  EXPECT_EQ(DecodeCharRefs(names), names);
}

}  // namespace
}  // namespace html_driver
