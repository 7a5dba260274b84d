/*
 * Checks listCSV end to end: the summary and header rows, each record's listed size, and the bytes
 * lookup serves for it, so listed sizes and served objects are checked together. Lookup is also
 * given malformed and out-of-range names, which it must refuse, and a document that breaks part
 * way must fail with the parse message. columnNames, rowObject and jsonString are checked alone
 * for key uniqueness and escaping.
 */
#include "drivers/csv_driver/csv_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/driverlib/messages.h"

namespace csv_driver {
namespace {

using driverlib::Resource;

// Expected rows in listed order, and the bytes lookup should serve for each json row, keyed by
// name.
struct Want {
  std::vector<Resource> rows;
  std::map<std::string, std::string> children;
};

// The bytes served for each "json" row, as the runtime asks for them.
std::map<std::string, std::string> Served(const driverlib::Listing& l) {
  // listCSV serves records only through lookup, so children stay empty.
  EXPECT_TRUE(l.children.empty());
  std::map<std::string, std::string> out;
  for (const Resource& r : l.rows) {
    if (r.kind != "json") continue;
    std::optional<std::string_view> bytes = l.lookup(r.name);
    EXPECT_TRUE(bytes) << r.name;
    if (bytes) out[r.name] = std::string(*bytes);
  }
  return out;
}

TEST(ListCSV, Listings) {
  struct Case {
    std::string doc;
    Want want;
  };
  // In the first case "3" lacks b, so its object is {"a":"3"} of 9 bytes, and "4,5,6" adds a
  // "column 3" key for 32 bytes; when the header already holds "column 3" the extra key becomes
  // "column 3 (2)"; an empty line is skipped while a line of one space is a record.
  const std::vector<Case> cases = {
      {"a,b\n1,2\n3\n4,5,6\n",
       {{{"rows: 3", "kv", 1},
         {"columns: 2", "kv", 1},
         {"[headers]", "json", 9},
         {"[0]", "json", 17},
         {"[1]", "json", 9},
         {"[2]", "json", 32}},
        {{"[headers]", R"(["a","b"])"},
         {"[0]", R"({"a":"1","b":"2"})"},
         {"[1]", R"({"a":"3"})"},
         {"[2]", R"({"a":"4","b":"5","column 3":"6"})"}}}},
      {"a,b,c\r\n",
       {{{"rows: 0", "kv", 1}, {"columns: 3", "kv", 1}, {"[headers]", "json", 13}},
        {{"[headers]", R"(["a","b","c"])"}}}},
      {"a,column 3\n1,2,3\n",
       {{{"rows: 1", "kv", 1},
         {"columns: 2", "kv", 1},
         {"[headers]", "json", 16},
         {"[0]", "json", 43}},
        {{"[headers]", R"(["a","column 3"])"},
         {"[0]", R"j({"a":"1","column 3":"2","column 3 (2)":"3"})j"}}}},
      {"a\n\"x \"\"y\"\"\"\n a<b\n\n \n",
       {{{"rows: 3", "kv", 1},
         {"columns: 1", "kv", 1},
         {"[headers]", "json", 5},
         {"[0]", "json", 15},
         {"[1]", "json", 17},
         {"[2]", "json", 9}},
        {{"[headers]", R"(["a"])"},
         {"[0]", R"({"a":"x \"y\""})"},
         {"[1]", R"({"a":" a\u003cb"})"},
         {"[2]", R"({"a":" "})"}}}},
      {"\xEF\xBB\xBFid\n7\n",
       {{{"rows: 1", "kv", 1},
         {"columns: 1", "kv", 1},
         {"[headers]", "json", 9},
         {"[0]", "json", 13}},
        {{"[headers]", "[\"\xEF\xBB\xBFid\"]"}, {"[0]", "{\"\xEF\xBB\xBFid\":\"7\"}"}}}},
      {"a,b\r\n\r\n\"x\r\ny\",\"\"\r\n",
       {{{"rows: 1", "kv", 1},
         {"columns: 2", "kv", 1},
         {"[headers]", "json", 9},
         {"[0]", "json", 19}},
        {{"[headers]", R"(["a","b"])"}, {"[0]", R"({"a":"x\ny","b":""})"}}}},
      {"  \n\r\n\t\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    util::Result<driverlib::Listing> got = listCSV(c.doc);
    ASSERT_TRUE(got.ok()) << c.doc << ": " << got.text();
    EXPECT_EQ(got->rows, c.want.rows) << c.doc;
    if (c.want.rows.empty()) {
      // A blank document lists nothing and sets no lookup to call.
      EXPECT_FALSE(got->lookup) << c.doc;
    } else {
      EXPECT_EQ(Served(*got), c.want.children) << c.doc;
    }
  }
}

TEST(ListCSV, OnlyRowNamesAreServed) {
  util::Result<driverlib::Listing> got = listCSV("a\n1\n2\n");
  ASSERT_TRUE(got.ok()) << got.text();
  EXPECT_EQ(got->lookup("[1]").value_or("none"), R"({"a":"2"})");
  // Only a canonical "[i]" with i below the record count is served: leading zeros, signs, spaces,
  // missing brackets, a bare name and a number past the size_t range are refused.
  for (std::string_view name : {"[2]", "[01]", "[-1]", "[+1]", "[ 1]", "[1", "1]", "[]", "",
                                "headers", "[18446744073709551616]"}) {
    EXPECT_FALSE(got->lookup(name)) << name;
  }
}

TEST(ListCSV, ABrokenDocumentListsNoRecord) {
  // Each breaks after a good record (a quote inside an unquoted cell, a space before a quote, a
  // quote never closed), and none may list; the message must continue with the line.
  for (std::string doc : {"a,b\n1,2\n3,x\"y\n", "a\n1\n \"q\"\n", "a\n\"open\n"}) {
    util::Result<driverlib::Listing> got = listCSV(doc);
    ASSERT_FALSE(got.ok()) << doc;
    EXPECT_EQ(
        got.text().rfind("cannot parse the CSV document: expected comma-separated records, got " +
                             std::to_string(doc.size()) + " bytes with error: line ",
                         0),
        0u)
        << got.text();
  }
}

TEST(ColumnNames, Unique) {
  struct Case {
    std::vector<std::string_view> header;
    std::vector<std::string> want;
  };
  // In the third case "a (3)" is already taken, so repeats of "a" get (2), skip 3, then (4) and
  // (5); in the fourth both fields trim to nothing and get their position's name.
  const std::vector<Case> cases = {
      {{" name ", "", "name", "column 2"}, {"name", "column 2", "name (2)", "column 2 (2)"}},
      {{"a", "a", "a (2)"}, {"a", "a (2)", "a (2) (2)"}},
      {{"a", "a (3)", "a", "a", "a"}, {"a", "a (3)", "a (2)", "a (4)", "a (5)"}},
      {{"\xC2\xA0", "\t"}, {"column 1", "column 2"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(columnNames(c.header), c.want);
}

TEST(RowObject, KeysStayDistinct) {
  // Extra fields take "column 4" and "column 5": only "column 4 (2)" is taken, so the plain names
  // are free.
  const std::vector<std::string> names = {"a", "column 3", "column 4 (2)"};
  const std::vector<std::string_view> record = {"1", "2", "3", "4", "5"};
  EXPECT_EQ(rowObject(names, record),
            R"j({"a":"1","column 3":"2","column 4 (2)":"3","column 4":"4","column 5":"5"})j");
  const std::vector<std::string> two = {"x", "column 3"};
  EXPECT_EQ(rowObject(two, std::vector<std::string_view>{"1", "2", "3", "4"}),
            R"j({"x":"1","column 3":"2","column 3 (2)":"3","column 4":"4"})j");
  EXPECT_EQ(rowObject(names, std::vector<std::string_view>{}), "{}");
}

TEST(JsonString, WriterEscapes) {
  EXPECT_EQ(jsonString("q\"\\\n\r\t\b\f\x01<>&\xE2\x80\xA8\xFF"
                       "\x7f\xC3\xA9"),
            R"("q\"\\\n\r\t\b\f\u0001\u003c\u003e\u0026\u2028\ufffd)"
            "\x7f\xC3\xA9\"");
}

}  // namespace
}  // namespace csv_driver
