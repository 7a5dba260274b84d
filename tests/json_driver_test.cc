// The JSON driver as the host sees it: a document in, one level of rows out,
// and the raw text of container rows served as the next level's document.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "tests/support/driver_process.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using Rows = std::vector<Resource>;

TEST(JsonDriver, OpensOneLevelAtATime) {
  DriverProcess top({"--driver", "json_driver"});
  top.SendDocument(R"({"b": 1, "a": {"x": [1, 2], "y": "<&>"}, "c": "hi", "": [true]})");
  auto rows = top.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  // Rows come out ordered by name rather than in document order, so the empty key leads; a
  // container row's size is its text's length (25 for a), and a scalar's size is its JSON text's
  // length (4 for "hi" with its quotes), while the name shows the string unquoted.
  EXPECT_EQ(*rows,
            (Rows{{"", "json", 6}, {"a", "json", 25}, {"b: 1", "kv", 1}, {"c: hi", "kv", 4}}));

  const std::string a = top.Range("a").value();
  EXPECT_EQ(a, R"({"x": [1, 2], "y": "<&>"})");
  // Offset 6 with length 6 picks "[1, 2]" out of a's text, whose brace, "x", colon and space take
  // bytes 0 to 5.
  EXPECT_EQ(top.Range("a", 6, 6).value(), "[1, 2]");
  // An offset past the end yields no bytes rather than an error.
  EXPECT_EQ(top.Range("a", 100).value(), "");
  EXPECT_EQ(top.Range("b: 1").value(), "");  // leaves serve nothing
  EXPECT_EQ(top.Range("").value(), "");      // nor does the empty name

  // What the host does on opening the row: the row's bytes become the document.
  DriverProcess child({"--driver", "json_driver"});
  // The child driver knows nothing of the parent: it parses the row's text as a fresh document.
  child.SendDocument(a);
  rows = child.Listing();
  ASSERT_TRUE(rows.ok());
  // Text such as <&> stays as written in the name; size 5 counts its two quotes.
  EXPECT_EQ(*rows, (Rows{{"x", "json", 6}, {"y: <&>", "kv", 5}}));
  EXPECT_EQ(child.Range("x").value(), "[1, 2]");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(top.Wait(), 0);
  // A run that lists without failing writes nothing to stderr.
  EXPECT_EQ(top.Stderr(), "");
}

TEST(JsonDriver, ScalarAndEmptyDocumentsListAndEnd) {
  const struct {
    std::string document, listing;
  } cases[] = {
      {"  42 \n", R"({"resources":[{"name":"42","kind":"kv","size":2}]})"},
      {R"("a\u003cb")", R"({"resources":[{"name":"a\u003cb","kind":"kv","size":10}]})"},
      {"", R"({"resources":null})"},
      {"[]", R"({"resources":null})"},
  };
  // Surrounding whitespace is not counted, so "  42 \n" lists one row of size 2; empty input and
  // an empty array both list null.
  for (const auto& c : cases) {
    DriverProcess p({"--driver", "json_driver"});
    p.SendDocument(c.document);
    // Each driver first asks for its document, and that request is the first line read back.
    EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
    EXPECT_EQ(p.Next().value(), c.listing) << c.document;
    EXPECT_EQ(p.Next().text(), "EOF") << "no children, so the driver ends after its listing";
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(JsonDriver, FailuresAreOneErrorRow) {
  // 1 << 20 is 1048576 unclosed brackets, the count the last case's message reports.
  const std::string deep(1 << 20, '[');
  const struct {
    std::string document, error;
  } cases[] = {
      {driverlib::EncodeDriverReadError("cannot get pod \"web\": forbidden"),
       "cannot get pod \"web\": forbidden"},
      {"nope",
       "cannot parse JSON document: expected an object, array, or scalar, got 4 bytes that are not "
       "valid JSON: \"nope\""},
      {"[1,2] x",
       "cannot parse JSON array: expected a well-formed array, got 7 bytes with error: "},
      {"{\"a\": tru}",
       "cannot parse JSON object: expected a well-formed object, got 10 bytes with error: "},
      // hostile nesting is refused as a parse error, not a crash
      {deep,
       "cannot parse JSON array: expected a well-formed array, got 1048576 bytes with error: "},
  };
  for (const auto& c : cases) {
    DriverProcess p({"--driver", "json_driver"});
    p.SendDocument(c.document);
    auto rows = p.Listing();
    ASSERT_TRUE(rows.ok()) << c.error;
    ASSERT_EQ(rows->size(), 1u) << c.error;
    const Resource& row = rows->front();
    EXPECT_EQ(row.kind, "error");
    EXPECT_EQ(row.size, 0);
    // Only the prefix is compared, since the parser's own detail follows "with error: " and
    // differs by case.
    EXPECT_EQ(row.name.substr(0, c.error.size()), c.error);
    EXPECT_GE(row.name.size(), c.error.size());
    EXPECT_EQ(p.Next().text(), "EOF") << "an error listing serves nothing";
    EXPECT_EQ(p.Wait(), 0);
    // The row's name doubles as the diagnostic printed to stderr.
    EXPECT_EQ(p.Stderr(), row.name + "\n");
  }
}

}  // namespace
