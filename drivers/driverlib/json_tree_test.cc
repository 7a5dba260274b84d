/*
 * Tests the JSON tree listing through its public functions. Each listing case takes a document and
 * compares two things with expected values: the rows, and the bytes served for each row name.
 * Served rebuilds the served bytes the way a host would, by asking for every row's name. Further
 * tests pin down the error texts and their byte counts, the nesting bound, the error envelope, and
 * the helpers RenderScalar, ClassifyJSON and TopFields.
 */
#include "drivers/driverlib/json_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "util/json.h"

namespace driverlib {
namespace {

// Rows are expected in listing order; children maps a row name to the exact bytes served for it,
// and names that serve nothing are absent.
struct Want {
  std::vector<Resource> rows;
  std::map<std::string, std::string> children;
};

// Row name → the bytes the listing serves for it, for the rows it serves.
std::map<std::string, std::string> Served(const Listing& l) {
  // The listing's fixed children come first; emplace never overwrites, so two rows with one name
  // (the "s: true" case) leave a single entry.
  std::map<std::string, std::string> out(l.children.begin(), l.children.end());
  for (const Resource& r : l.rows) {
    // Without lookup no row can serve anything beyond children, so the loop stops at once.
    if (!l.lookup) break;
    if (std::optional<std::string_view> bytes = l.lookup(r.name)) out.emplace(r.name, *bytes);
  }
  return out;
}

TEST(ListGenericJSON, Listings) {
  struct Case {
    std::string doc;
    Want want;
  };
  // In the first case the members are sorted to a, b, c, d, e; "a" is a container of 13 bytes,
  // {"x": [1, 2]}; "hi" is shown decoded but sized 4 with its quotes; an empty string stays ""
  // because RenderScalar decodes only non-empty strings.
  const std::vector<Case> cases = {
      {R"({"b": 1, "a": {"x": [1, 2]}, "c": "hi", "d": "", "e": null})",
       {{{"a", "json", 13},
         {"b: 1", "kv", 1},
         {"c: hi", "kv", 4},
         {"d: \"\"", "kv", 2},
         {"e: null", "kv", 4}},
        {{"a", R"({"x": [1, 2]})"}}}},
      {R"([true, {"k":"v"}, "x\ny"])",
       {{{"[0]: true", "kv", 4}, {"[1]", "json", 9}, {"[2]: x\ny", "kv", 6}},
        {{"[1]", R"({"k":"v"})"}}}},
      {R"({"a":1,"a":2})", {{{"a: 2", "kv", 1}}, {}}},
      {"{}", {}},
      {" [ ] ", {}},
      {"", {}},
      {" \n\t\xE2\x80\x83", {}},  // Unicode white space only
      {"  42 \n", {{{"42", "kv", 2}}, {}}},
      {R"("hello")", {{{"hello", "kv", 7}}, {}}},
      {R"("")", {{{R"("")", "kv", 2}}, {}}},
      {"-0", {{{"-0", "kv", 2}}, {}}},
      {"1.50", {{{"1.50", "kv", 4}}, {}}},
      {"1e3", {{{"1e3", "kv", 3}}, {}}},
      {R"({"n": 1.50, "big": 123456789012345678901234567890, "s": "\u00e9\"q\""})",
       {{{"big: 123456789012345678901234567890", "kv", 30},
         {"n: 1.50", "kv", 4},
         {"s: \xC3\xA9\"q\"", "kv", 13}},
        {}}},
      // sorted by bytes, not by letter case or numerically
      {R"({"b":0,"B":0,"a10":0,"a9":0,"\u00e9":0})",
       {{{"B: 0", "kv", 1},
         {"a10: 0", "kv", 1},
         {"a9: 0", "kv", 1},
         {"b: 0", "kv", 1},
         {"\xC3\xA9: 0", "kv", 1}},
        {}}},
      // the empty name is a row, but never a servable child of the runtime
      {R"({"": {"z": 1}})", {{{"", "json", 8}}, {{"", R"({"z": 1})"}}}},
      {R"({"x": [ ], "y": {}})",
       {{{"x", "json", 3}, {"y", "json", 2}}, {{"x", "[ ]"}, {"y", "{}"}}}},
      // A scalar's row can be written like another member's name; rows are
      // asked for by name alone, so that name serves the openable one.
      {R"({"s": true, "s: true": [0]})",
       {{{"s: true", "kv", 4}, {"s: true", "json", 3}}, {{"s: true", "[0]"}}}},
  };
  // ListGenericJSON has already moved the streamed object rows into rows, so every document kind
  // is compared through rows alone.
  for (const Case& c : cases) {
    util::Result<Listing> got = ListGenericJSON(c.doc);
    ASSERT_TRUE(got.ok()) << c.doc << ": " << got.text();
    EXPECT_EQ(got->rows, c.want.rows) << c.doc;
    EXPECT_EQ(Served(*got), c.want.children) << c.doc;
  }
}

// Row names keep element order: "[9]" comes before "[10]" although "[10]" sorts first by bytes;
// only the last element is a container, 4 bytes long.
TEST(ListGenericJSON, ArrayKeysKeepOrder) {
  util::Result<Listing> got = ListGenericJSON("[0,1,2,3,4,5,6,7,8,9,[10]]");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->rows.size(), 11u);
  EXPECT_EQ(got->rows[9].name, "[9]: 9");
  EXPECT_EQ(got->rows[10], (Resource{"[10]", "json", 4}));
  EXPECT_EQ(Served(*got), (std::map<std::string, std::string>{{"[10]", "[10]"}}));
}

// Only the exact name of an openable row is served: not a "kv" row, not a name
// that merely reads as the same index or key.
TEST(ListGenericJSON, ServesOnlyOpenableRowsByTheirExactName) {
  struct Case {
    std::string doc;
    std::vector<std::string> names;  // none served
  };
  // Refused names: "b" and "[0]" are kv rows; "A", "a " and the escaped spelling of é differ from
  // the decoded key; "[01]" has a leading zero; signs and spaces stop from_chars; "[3]" is past
  // the end; "[18446744073709551617]" overflows size_t.
  const Case cases[] = {
      {R"({"a": {"x": 1}, "b": 1, "\u00e9": [2], "a ": 3})",
       {"b", "b: 1", "A", "a ", "a: 3", "c", R"(\u00e9)", ""}},
      {R"([true, [1], {"k": 2}])",
       {"[0]", "[0]: true", "[01]", "[+1]", "[-1]", "[1 ]", "[ 1]", "[3]", "[2", "2]", "[]",
        "[18446744073709551617]"}},
  };
  for (const Case& c : cases) {
    util::Result<Listing> got = ListGenericJSON(c.doc);
    ASSERT_TRUE(got.ok() && got->lookup) << c.doc;
    for (const std::string& name : c.names) EXPECT_FALSE(got->lookup(name)) << c.doc << " " << name;
  }
  // A key written escaped in the document is looked up by its decoded UTF-8 bytes.
  util::Result<Listing> got = ListGenericJSON(R"({"a": {"x": 1}, "\u00e9": [2]})");
  ASSERT_TRUE(got.ok() && got->lookup);
  EXPECT_EQ(got->lookup("\xC3\xA9"), std::optional<std::string_view>("[2]"));
  EXPECT_EQ(got->lookup("a"), std::optional<std::string_view>(R"({"x": 1})"));
}

TEST(ListGenericJSON, Errors) {
  const std::string kObject =
      "cannot parse JSON object: expected a well-formed object, got %d bytes with error: ";
  const std::string kArray =
      "cannot parse JSON array: expected a well-formed array, got %d bytes with error: ";
  const std::string kScalar =
      "cannot parse JSON document: expected an object, array, or scalar, got %d bytes that are "
      "not valid JSON: ";
  struct Case {
    std::string doc;
    std::string prefix;      // %d filled with the byte count
    std::string exact_tail;  // checked only when the parser's text is not involved
  };
  // The message's kind follows ClassifyJSON's first byte: letters and "42 43" take the scalar
  // path, which quotes at most 80 bytes of the trimmed text; a document starting with "[" or "{"
  // carries the parser's own error, so only its prefix is checked.
  const std::vector<Case> cases = {
      {"nope", kScalar, R"("nope")"},
      {" nope\n", kScalar, R"("nope")"},
      {std::string(100, 'a'), kScalar, "\"" + std::string(80, 'a') + "\""},
      {"tru\x01\xFF", kScalar, R"("tru\x01\xff")"},
      {"42 43", kScalar, R"("42 43")"},
      {"[1,2] x", kArray, ""},
      {"[1,2", kArray, ""},
      {"\xC2\xA0[1]", kArray,
       ""},  // starts as an array once trimmed, but JSON does not skip U+00A0
      {"{\"a\":}", kObject, ""},
      {"{\"a\":1} {}", kObject, ""},
      {"{", kObject, ""},
  };
  for (const Case& c : cases) {
    util::Result<Listing> got = ListGenericJSON(c.doc);
    ASSERT_FALSE(got.ok()) << c.doc;
    std::string prefix = c.prefix;
    // The count is the untrimmed size: " nope\n" reports 6 bytes.
    prefix.replace(prefix.find("%d"), 2, std::to_string(c.doc.size()));
    EXPECT_EQ(got.text().substr(0, prefix.size()), prefix) << got.text();
    if (!c.exact_tail.empty()) EXPECT_EQ(got.text(), prefix + c.exact_tail);
    else EXPECT_GT(got.text().size(), prefix.size()) << "the parser's error is missing";
  }
}

TEST(ListGenericJSON, HostileNestingIsAParseError) {
  // Both depths fail as unclosed arrays whose reported size equals the number of brackets.
  for (size_t depth : {size_t{json::kMaxDepth} + 1, size_t{1} << 20}) {
    std::string doc(depth, '[');
    util::Result<Listing> got = ListGenericJSON(doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.text().rfind("cannot parse JSON array: expected a well-formed array, got " +
                                   std::to_string(depth) + " bytes with error: ",
                               0),
              0u)
        << got.text().substr(0, 200);
    // well-formed but too deep as well
    std::string closed = std::string(depth, '[') + std::string(depth, ']');
    // The object adds one level, so a closed nesting that is too deep still fails even though it
    // is well formed.
    got = ListGenericJSON("{\"a\":" + closed + "}");
    EXPECT_FALSE(got.ok());
  }
  // the bound itself is allowed
  std::string ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  util::Result<Listing> got = ListGenericJSON(ok);
  ASSERT_TRUE(got.ok()) << got.text().substr(0, 200);
  // One row is expected: the outer array's single element, itself an array.
  EXPECT_EQ(got->rows.size(), 1u);
}

TEST(ListGenericJSON, EnvelopeListsItsMessage) {
  // The envelope's message becomes the error text unchanged; it is not listed as rows.
  util::Result<Listing> got = ListGenericJSON(EncodeDriverReadError("cannot read pod \"x\""));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.text(), "cannot read pod \"x\"");
  // not an envelope: an ordinary object of three members
  got = ListGenericJSON(
      R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":""})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->rows.size(), 3u);
}

TEST(RenderScalar, Texts) {
  struct Case {
    std::string in, want;
  };
  // An escape such as \t is decoded; text that does not parse as one JSON string comes back
  // trimmed but otherwise as written.
  const std::vector<Case> cases = {
      {R"("a\tb")", "a\tb"},
      {R"( "x" )", "x"},
      {"\xC2\xA0\"x\"", R"("x")"},  // U+00A0 is trimmed, but JSON does not skip it
      {R"("")", R"("")"},
      {R"("broken)", R"("broken)"},
      {"1.50", "1.50"},
      {" null ", "null"},
      {"false", "false"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderScalar(c.in), c.want) << c.in;
}

// Only the first non-blank byte counts: broken text can still be an "object", U+3000 is trimmed
// before "[" is seen, and a quoted "{" is a scalar.
TEST(ClassifyJSON, FirstByteOnly) {
  EXPECT_EQ(ClassifyJSON(" {broken"), "object");
  EXPECT_EQ(ClassifyJSON("\xE3\x80\x80[1]"), "array");
  EXPECT_EQ(ClassifyJSON("  "), "scalar");
  EXPECT_EQ(ClassifyJSON("\"{\""), "scalar");
}

TEST(TopFields, LastDuplicateWinsAndNonObjectsFail) {
  util::Result<RawTable> got = TopFields(R"({"a": 1, "b": [ 2 ], "a": "x"})");
  ASSERT_TRUE(got.ok());
  // The later "a" replaces the earlier one, and values keep their raw text, quotes and inner
  // spaces included.
  EXPECT_EQ(*got, (RawTable{{"a", R"("x")"}, {"b", "[ 2 ]"}}));
  // An array, null, trailing text and empty input all fail with the object message and their byte
  // count.
  for (std::string doc : {"[1]", "null", "{} x", ""}) {
    got = TopFields(doc);
    ASSERT_FALSE(got.ok()) << doc;
    EXPECT_EQ(got.text().rfind("cannot parse JSON object: expected a well-formed object, got " +
                                   std::to_string(doc.size()) + " bytes with error: ",
                               0),
              0u);
  }
}

}  // namespace
}  // namespace driverlib
