/*
 * Table tests for the query helpers. They cover queryValue's first decodable value,
 * firstQueryParam's first matching pair even when it does not decode, parseRequestTarget's split
 * of origin-form and absolute-form targets, and parseI64's acceptance of decimal text only, within
 * range.
 */
#include "host/http/query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace host {
namespace {

TEST(HttpQueryTest, FirstFormDecodedValue) {
  struct Case {
    std::string query;
    std::string want;
  };
  // "hand%6Ce" decodes its name to "handle", so names are matched after decoding. "%4" at the end
  // fails to decode and, being the only pair, yields an empty value.
  const Case cases[] = {
      {"handle=hdl-1", "hdl-1"},
      {"offset=0&handle=hdl-2&handle=hdl-3", "hdl-2"},
      {"handle=a%20b+c%2B", "a b c+"},
      {"handle=", ""},
      {"other=1", ""},
      {"handle=%zz&handle=ok", "ok"},  // a bad escape drops its pair
      {"handle=%4", ""},
      {"&&handle=x&", "x"},
      {"hand%6Ce=y", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, "handle"), c.want) << c.query;
}

TEST(HttpQueryTest, FirstParamKeepsAValueThatDoesNotDecode) {
  struct Case {
    std::string query;
    std::optional<std::string> raw;    // nothing: no pair named "offset"
    std::optional<std::string> value;  // nothing: the first value does not decode
  };
  // Unlike queryValue, a first value like "10%zz" comes back with no decoded value instead of
  // falling through to "20". A name that does not decode, such as "of%zzfset", never matches, so
  // the next pair is taken.
  const Case cases[] = {
      {"offset=10", "10", "10"},
      {"offset=%31%30&offset=9", "%31%30", "10"},
      {"offset=10%zz&offset=20", "10%zz", std::nullopt},
      {"offset=%&offset=20", "%", std::nullopt},
      {"offset=%4", "%4", std::nullopt},
      {"offset&offset=1", "", ""},
      {"of%zzfset=1&off%73et=2", "2", "2"},
      {"length=1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto got = firstQueryParam(c.query, "offset");
    ASSERT_EQ(got.has_value(), c.raw.has_value());
    if (!got) continue;
    EXPECT_EQ(got->raw, *c.raw);
    EXPECT_EQ(got->value, c.value);
  }
}

TEST(HttpQueryTest, RequestTargets) {
  struct Case {
    std::string target;
    std::string path;
    std::string query;
    std::string authority;
  };
  // Only "%" escapes are decoded in a path. "%2F" and "%3F" become "/" and "?" after the split, so
  // they start no query, and "+" stays as it is.
  const Case cases[] = {
      {"/api/list", "/api/list", "", ""},
      {"/api/data?handle=h&x=%20", "/api/data", "handle=h&x=%20", ""},
      {"/api/dr%69vers", "/api/drivers", "", ""},
      {"/a%2Fb+c%3F?q", "/a/b+c?", "q", ""},
      {"http://127.0.0.1:8080/api/list?x=1", "/api/list", "x=1", "127.0.0.1:8080"},
      {"HTTP://[::1]:80/api/list", "/api/list", "", "[::1]:80"},
      {"http://user@localhost:1/api/%6Cist", "/api/list", "", "localhost:1"},
      {"http://localhost:1", "/", "", "localhost:1"},
      {"http://localhost:1?q", "/", "q", "localhost:1"},
      // A path that does not decode stays as sent, which names no route.
      {"/api/list%zz", "/api/list%zz", "", ""},
      {"/api/list%2", "/api/list%2", "", ""},
      {"*", "*", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const RequestTarget t = parseRequestTarget(c.target);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.query, c.query);
    EXPECT_EQ(t.authority, c.authority);
  }
}

TEST(HttpQueryTest, ParseI64TakesOnlyDecimalIntegers) {
  EXPECT_EQ(parseI64("", 7), 7);
  EXPECT_EQ(parseI64("42", 7), 42);
  EXPECT_EQ(parseI64("+3", 7), 3);
  EXPECT_EQ(parseI64("-9", 7), -9);
  EXPECT_EQ(parseI64("9223372036854775807", 7), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parseI64("-9223372036854775808", 7), std::numeric_limits<int64_t>::min());
  // "9223372036854775808" is one past the int64 maximum. Leading blanks, exponents, hex and a lone
  // or doubled sign are rejected too.
  for (const char* bad : {"abc", "1.5", "9223372036854775808", " 1", "1e3", "0x10", "-", "+-1"}) {
    EXPECT_EQ(parseI64(bad, -1), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace host
