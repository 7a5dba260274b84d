/*
 * Tests Reader through ReadAll, which drains Next into owned strings. One table maps inputs to the
 * records they give, covering empty lines, CRLF, trailing commas, lone carriage returns, and
 * quoted fields holding commas, line breaks and doubled quotes. A byte order mark is kept as data.
 * A second table holds malformed inputs with the exact error text, whose line and column come from
 * Fault.
 */
#include "drivers/csv_driver/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csv_driver {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Fields are copied into strings because their views end at the next call to Next; the first error
// is returned unchanged so its text can be compared.
util::Result<Records> ReadAll(std::string_view data) {
  Reader reader(data);
  Records out;
  std::vector<std::string_view> fields;
  for (;;) {
    util::Result<bool> more = reader.Next(&fields);
    if (!more.ok()) return more.error();
    if (!*more) return out;
    out.emplace_back(fields.begin(), fields.end());
  }
}

TEST(Reader, Records) {
  struct Case {
    std::string data;
    Records want;
  };
  // Six quotes read as an opening quote, two doubled pairs and a closing quote, giving a field of
  // two quotes.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n\r\n\n", {}},
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},  // last record without a line feed
      {"a,b\n3\n4,5,6\n", {{"a", "b"}, {"3"}, {"4", "5", "6"}}},
      {"a\n\n\r\nb\n", {{"a"}, {"b"}}},
      {" \n", {{" "}}},
      {"a,\n,\n", {{"a", ""}, {"", ""}}},
      {"a,", {{"a", ""}}},
      {" a , b ", {{" a ", " b "}}},
      {"a\rb,c\r\n", {{"a\rb", "c"}}},  // a lone carriage return is data
      {"\"a,b\",\"c\nd\",\"e\r\nf\"\n", {{"a,b", "c\nd", "e\nf"}}},
      {"\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
      {"\"\",\"\"\r\n\"x\"", {{"", ""}, {"x"}}},
      {"\"a\n\nb\"\n", {{"a\n\nb"}}},  // an empty line inside quotes is data
      {"\"x\",", {{"x", ""}}},
      {"\xEF\xBB\xBFh\n", {{"\xEF\xBB\xBFh"}}},
      {"\"\"\"\"\"\"", {{"\"\""}}},
      {"\"a\r\n\"\"b\"\"\r\nc\"", {{"a\n\"b\"\nc"}}},
  };
  for (const Case& c : cases) {
    util::Result<Records> got = ReadAll(c.data);
    ASSERT_TRUE(got.ok()) << c.data << ": " << got.text();
    EXPECT_EQ(*got, c.want) << c.data;
  }
}

TEST(Reader, FaultsNameLineAndColumn) {
  struct Case {
    std::string data, want;
  };
  const std::vector<Case> cases = {
      {"a,b\nc,d\"e\n",
       "line 2, column 4: unexpected double quote in a field that does not start with one"},
      {"a, \"b\"\n",
       "line 1, column 4: unexpected double quote in a field that does not start with one"},
      {"\"a\"b\n",
       "line 1, column 4: expected a comma or the end of the line after the closing quote"},
      {"\"a\" ,b\n",
       "line 1, column 4: expected a comma or the end of the line after the closing quote"},
      {"\"a\"\r",
       "line 1, column 4: expected a comma or the end of the line after the closing quote"},
      {"x\n\"multi\nline\"z",
       "line 3, column 6: expected a comma or the end of the line after the closing quote"},
      {"h\n\xC3\xA9\xC3\xA9,\"open\n\n",
       "line 2, column 4: the quoted field that starts here is never closed"},
      {"\xFF\xFE\"",
       "line 1, column 3: unexpected double quote in a field that does not start with one"},
  };
  // ASSERT_FALSE ends the test before text() is read from a result that succeeded.
  for (const Case& c : cases) {
    util::Result<Records> got = ReadAll(c.data);
    ASSERT_FALSE(got.ok()) << c.data;
    EXPECT_EQ(got.text(), c.want) << c.data;
  }
}

}  // namespace
}  // namespace csv_driver
