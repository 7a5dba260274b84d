/*
 * Checks the exact JSON text produced for rows, listings and range requests. Checks
 * DecodeDriverMsg against a table of inputs, comparing both the error text and the fields filled,
 * and checks that rows survive a full round trip.
 */
#include "host/messages.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Messages, EncodeRowsAndListings) {
  EXPECT_EQ(EncodeResource({"a<b&c>", "text", 3, "hdl-1"}),
            R"({"name":"a\u003cb\u0026c\u003e","kind":"text","size":3,"handle":"hdl-1"})");
  // An empty handle drops the "handle" member, while an empty name, an empty kind and a size of 0
  // are still written.
  EXPECT_EQ(EncodeResource({"", "", 0, ""}), R"({"name":"","kind":"","size":0})");
  EXPECT_EQ(EncodeResourcesMsg({}), R"({"resources":null})");
  std::vector<Resource> rows = {{"x", "kv", -1, "hdl-2"}, {"y", "url", 4, "hdl-3"}};
  EXPECT_EQ(EncodeResourcesMsg(rows),
            R"({"resources":[{"name":"x","kind":"kv","size":-1,"handle":"hdl-2"},)"
            R"({"name":"y","kind":"url","size":4,"handle":"hdl-3"}]})");
  RangeReq req;
  req.cmd = "range";
  req.offset = 9;
  req.length = 8;
  EXPECT_EQ(EncodeRangeReq(req), R"({"cmd":"range","offset":9,"length":8})");
  req.child = "f.txt";
  // "child" appears only once it is set, after the other members.
  EXPECT_EQ(EncodeRangeReq(req), R"({"cmd":"range","offset":9,"length":8,"child":"f.txt"})");
}

// The expected fields are checked even when the read fails, so they also show what a failed read
// leaves behind.
struct DecodeCase {
  std::string json;
  std::string cmd;
  int64_t offset, length;
  size_t rows;
  std::string error;  // empty: the read succeeds
};

TEST(Messages, DecodeDriverMsg) {
  // Member names match regardless of case ("Cmd", "OFFSET"), and null members leave their
  // defaults. In the offset 1.5 case, cmd and length are still filled while offset stays 0, so
  // later members are still read after a bad one. The value 9223372036854775808 is 2^63, one more
  // than the largest int64.
  const DecodeCase cases[] = {
      {R"({"resources":null})", "", 0, 0, 0, ""},
      {R"({"resources":[]})", "", 0, 0, 0, ""},
      {R"({})", "", 0, 0, 0, ""},
      {R"(null)", "", 0, 0, 0, ""},
      {R"({"cmd":"range","offset":0,"length":-1})", "range", 0, -1, 0, ""},
      {R"({"Cmd":"Range","OFFSET":3})", "Range", 3, 0, 0, ""},
      {R"({"cmd":"range"})", "range", 0, 0, 0, ""},
      {R"({"cmd":null,"offset":null,"resources":[{"name":"a","kind":"kv","size":1}]})", "", 0, 0, 1,
       ""},
      {R"({"cmd":"range","offset":1.5,"length":-1})", "range", 0, -1, 0,
       "cannot read member \"offset\": expected a signed 64-bit integer, got number 1.5"},
      {R"({"offset":"1"})", "", 0, 0, 0,
       "cannot read member \"offset\": expected a signed 64-bit integer, got string"},
      {R"({"length":9223372036854775808})", "", 0, 0, 0,
       "cannot read member \"length\": expected a signed 64-bit integer, got number "
       "9223372036854775808"},
      {R"({"resources":{}})", "", 0, 0, 0,
       "cannot read member \"resources\": expected an array, got object"},
      {R"([1])", "", 0, 0, 0, "cannot read record: expected an object, got array"},
  };
  for (const DecodeCase& c : cases) {
    auto doc = json::Document::Parse(c.json);
    ASSERT_TRUE(doc.ok()) << c.json;
    DriverMsg m;
    util::Status st = DecodeDriverMsg(doc->root(), &m);
    // An ok status is compared as "", which matches the empty error field in the table.
    EXPECT_EQ(st.ok() ? "" : st.text(), c.error) << c.json;
    EXPECT_EQ(m.cmd, c.cmd) << c.json;
    EXPECT_EQ(m.offset, c.offset) << c.json;
    EXPECT_EQ(m.length, c.length) << c.json;
    EXPECT_EQ(m.resources.size(), c.rows) << c.json;
  }
}

TEST(Messages, RowsKeepTheirNamesAndHandlesRoundTrip) {
  // The second row's empty handle is omitted when encoding and reads back as empty, and its byte
  // \xff is not valid UTF-8.
  std::vector<Resource> rows = {{"a<&b", "text", 5, "from-driver"}, {"\xff", "kv", 0, ""}};
  const std::string text = EncodeResourcesMsg(rows);  // the document views its text
  auto doc = json::Document::Parse(text);
  ASSERT_TRUE(doc.ok());
  DriverMsg m;
  ASSERT_TRUE(DecodeDriverMsg(doc->root(), &m).ok());
  ASSERT_EQ(m.resources.size(), 2u);
  // The whole first row must match, handle and escaped name included.
  EXPECT_EQ(m.resources[0], rows[0]);
  EXPECT_EQ(m.resources[1].name, "\xef\xbf\xbd");  // an invalid byte travels as U+FFFD
}

}  // namespace
}  // namespace host
