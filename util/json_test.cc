/*
 * Tests the span parser, the values that view into the parsed text, string decoding, quoting for
 * output, and the record helpers that fill struct fields from an object's members. The parse cases
 * check the raw span kept for each value, the error text for each malformed input, that
 * Keep::kTopLevel finds the same faults, nesting bounded by kMaxDepth, and dense arrays large
 * enough to grow the node array. The value tests cover member order, lookups by decoded name,
 * top-level-only documents and values outliving moves of their Document. The record tests go
 * through FillReq, which maps four names to ReadString and ReadInt64, to show name matching, case
 * folding, nulls and type failures.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace json {
namespace {

// The raw span excludes surrounding white space but keeps everything else as written: "
// -12.5E-03\n" gives "-12.5E-03", a 30-digit number is accepted as text, and a string with the
// bytes 0x7f 0xff is accepted and kept undecoded.
TEST(JsonParse, AcceptsWellFormedValuesAndKeepsThemAsWritten) {
  struct Case {
    std::string text;
    Type type;
    std::string raw;
  };
  const Case cases[] = {
      {"0", Type::kNumber, "0"},
      {"-0", Type::kNumber, "-0"},
      {"1.50e+3", Type::kNumber, "1.50e+3"},
      {" -12.5E-03\n", Type::kNumber, "-12.5E-03"},
      {"123456789012345678901234567890", Type::kNumber, "123456789012345678901234567890"},
      {"true", Type::kTrue, "true"},
      {"false", Type::kFalse, "false"},
      {"\t\r\nnull ", Type::kNull, "null"},
      {R"("a\"b\u00e9\ud83d\ude00")", Type::kString, R"("a\"b\u00e9\ud83d\ude00")"},
      {"\"\x7f\xff\"", Type::kString, "\"\x7f\xff\""},
      {"[]", Type::kArray, "[]"},
      {"{}", Type::kObject, "{}"},
      {" [ 1 , \"x\" ,{ \"a\" : null } ] ", Type::kArray, "[ 1 , \"x\" ,{ \"a\" : null } ]"},
      {R"({"":{"":[[],{}]}})", Type::kObject, R"({"":{"":[[],{}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Document> doc = Document::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << doc.text();
    EXPECT_EQ(doc->root().type(), c.type);
    EXPECT_EQ(doc->root().raw(), c.raw);
  }
}

TEST(JsonParse, RejectsMalformedTextWithTheFaultNamed) {
  // Input that stops inside a value, or holds only white space, fails with this end message rather
  // than naming a character.
  const std::string end = "unexpected end of JSON input";
  struct Case {
    std::string text;
    std::string error;
  };
  // "01" shows that a leading zero ends the number at 0, so the 1 counts as text after the
  // top-level value.
  const Case cases[] = {
      {"", end},
      {" \n", end},
      {"[", end},
      {"[1,", end},
      {R"({"a")", end},
      {R"({"a":)", end},
      {R"("abc)", end},
      {R"("\)", end},
      {R"("\u12)", end},
      {"-", end},
      {"1.", end},
      {"1e", end},
      {"1e+", end},
      {"tru", end},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"\xef\xbb\xbf"
       "1",
       "invalid character '\\xef' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1]]", "invalid character ']' after top-level value"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+-1", "invalid character '-' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"0123456789\tabc\"", "invalid character '\\t' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Document> doc = Document::Parse(c.text);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.text(), c.error);
    // Deep in a document kept only at its top, the same fault is found.
    const std::string deep = "[[{\"k\":" + c.text;
    EXPECT_EQ(Document::Parse(deep, Keep::kTopLevel).text(), Document::Parse(deep).text());
  }
}

TEST(JsonParse, NestingIsBoundedWithoutRecursion) {
  // nested builds depth opens, a 1, then depth closes: nested(2, "[", "]") is "[[1]]".
  auto nested = [](size_t depth, const char* open, const char* close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  // A depth of 9999 arrays is within the limit. kMaxDepth objects pass and one more array level
  // fails.
  EXPECT_TRUE(Document::Parse(nested(9999, "[", "]")).ok());
  EXPECT_TRUE(Document::Parse(nested(kMaxDepth, "{\"a\":", "}")).ok());
  EXPECT_EQ(Document::Parse(nested(kMaxDepth + 1, "[", "]")).text(), "exceeded max depth");
  // 100000 '[' fail on depth, not on the end of input, so depth is checked as each bracket opens.
  EXPECT_EQ(Document::Parse(std::string(100000, '[')).text(), "exceeded max depth");

  const std::string deep = nested(9999, "[", "]");
  util::Result<Document> doc = Document::Parse(deep);
  Value v = doc->root();
  // The walk takes 9999 levels through Elements in a loop, each level holding one element, down to
  // the 1.
  for (int i = 0; i < 9999; ++i) {
    ASSERT_EQ(v.size(), 1u);
    v = v.Elements()[0];
  }
  EXPECT_EQ(v.raw(), "1");
}

// Two bytes per value is more than the parser guesses, so these grow the node
// array from the heap into a mapping and then within mappings.
TEST(JsonParse, DenseArraysOfManyValues) {
  // "1," and "0," are two bytes per value; every tenth element is 1.
  for (size_t count : {250000, 2000000}) {
    SCOPED_TRACE(count);
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i % 10 == 0 ? "1," : "0,";
    text.back() = ']';
    util::Result<Document> doc = Document::Parse(text);
    ASSERT_TRUE(doc.ok()) << doc.text();
    EXPECT_EQ(doc->root().size(), count);
    std::vector<Value> elements = doc->root().Elements();
    ASSERT_EQ(elements.size(), count);
    // Both counts are multiples of 10, so index count-10 is a 1 and the last index is a 0.
    EXPECT_EQ(elements[count - 10].raw(), "1");
    EXPECT_EQ(elements[count - 1].raw(), "0");
  }
}

TEST(JsonValue, MembersAndElementsInDocumentOrderWithRawSpans) {
  const std::string text =
      R"({"n":1.50e+3, "s":"a\u0041", "a":[1,[2,3],{},"x"], "o":{"k":true}, "z":null, "n":-7})";
  util::Result<Document> doc = Document::Parse(text);
  ASSERT_TRUE(doc.ok()) << doc.text();
  Value root = doc->root();
  EXPECT_EQ(root.size(), 6u);

  std::vector<std::string> seen;
  for (const Value::Member& m : root.Members())
    seen.push_back(m.key.str() + "=" + std::string(m.value.raw()));
  EXPECT_EQ(seen, (std::vector<std::string>{"n=1.50e+3", "s=\"a\\u0041\"", "a=[1,[2,3],{},\"x\"]",
                                            "o={\"k\":true}", "z=null", "n=-7"}));

  Value a = root.Find("a");
  ASSERT_TRUE(a.found());
  std::vector<std::string> elements;
  a.ForEachElement([&](const Value& e) { elements.emplace_back(e.raw()); });
  EXPECT_EQ(elements, (std::vector<std::string>{"1", "[2,3]", "{}", "\"x\""}));
  EXPECT_EQ(a.Elements()[1].size(), 2u);
  EXPECT_EQ(root.Find("o").Find("k").type(), Type::kTrue);
  EXPECT_EQ(root.Find("s").str(), "aA");
  EXPECT_TRUE(root.Find("z").found());
  // A null member is found and is_null, which tells it apart from an absent one.
  EXPECT_TRUE(root.Find("z").is_null());
}

TEST(JsonValue, KeptAtTheTopLevelOnly) {
  const std::string text = R"({"a":[1,[2,3]], "s":"x", "o":{"k":{"j":true}}, "a":{}})";
  // The same object is tested once as the root and once inside an array, so "top level" means the
  // root's direct children, whatever the root is.
  for (const std::string& t : {text, "[" + text + ", 7]"}) {
    SCOPED_TRACE(t);
    util::Result<Document> doc = Document::Parse(t, Keep::kTopLevel);
    ASSERT_TRUE(doc.ok()) << doc.text();
    Value root = doc->root();
    std::vector<std::string> seen;
    auto see = [&](const Value& v) {
      // Each child is shown as type, raw text, size and the number of members plus elements. The
      // zeros show that nested containers keep their raw text but no children.
      seen.push_back(std::string(TypeName(v.type())) + " " + std::string(v.raw()) + " " +
                     std::to_string(v.size()) + " " +
                     std::to_string(v.Members().size() + v.Elements().size()));
    };
    root.ForEachMember([&](const Value::Member& m) { see(m.value); });
    root.ForEachElement(see);
    if (root.is_object()) {
      EXPECT_EQ(seen,
                (std::vector<std::string>{"array [1,[2,3]] 0 0", "string \"x\" 0 0",
                                          "object {\"k\":{\"j\":true}} 0 0", "object {} 0 0"}));
      EXPECT_EQ(root.Find("s").str(), "x");
      // "k" is not found because o's members were never kept.
      EXPECT_FALSE(root.Find("o").Find("k").found());
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"object " + text + " 0 0", "number 7 0 0"}));
    }
  }
}

// a is taken before the Document moves into the vector and then moves again on reserve, yet a
// still reads its text and elements.
TEST(JsonValue, ValuesOutliveMovesOfTheirDocument) {
  const std::string text = R"({"a":[1,"two"]})";
  util::Result<Document> parsed = Document::Parse(text);
  Value a = parsed->root().Find("a");
  std::vector<Document> docs;
  docs.push_back(std::move(parsed).value());
  docs.reserve(16);  // moves it again
  EXPECT_EQ(a.raw(), "[1,\"two\"]");
  EXPECT_EQ(a.Elements()[1].str(), "two");
}

TEST(JsonValue, FindMatchesDecodedNamesExactlyAndTakesTheLast) {
  util::Result<Document> doc = Document::Parse(R"({"id":1,"ID":2,"i\u0064":3,"x":{"id":4}})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root().Find("id").raw(), "3");
  EXPECT_EQ(doc->root().Find("ID").raw(), "2");
  EXPECT_FALSE(doc->root().Find("Id").found());
  EXPECT_FALSE(doc->root().Find("").found());
  EXPECT_FALSE(doc->root().Find("x").Find("nope").found());
  EXPECT_FALSE(doc->root().Find("id").Find("id").found());  // not an object
  // A default Value finds nothing and has an empty raw span.
  EXPECT_TRUE(Value().Find("id").raw().empty());
}

TEST(JsonValue, StringDecoding) {
  struct Case {
    std::string body;  // between the quotes
    std::string want;
  };
  // The UTF-8 encoding of U+FFFD, the replacement for undecodable input.
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u4e16)", "A\xc3\xa9\xe4\xb8\x96"},
      {R"(\u0000)", std::string(1, '\0')},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {R"(\uD83D\uDE00)", "\xf0\x9f\x98\x80"},
      {R"(\ud83d)", fffd},
      {R"(\ude00)", fffd},
      {R"(\ud83dx)", fffd + "x"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xf0\x9f\x98\x80"},
      {"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80",
       "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"\xe2\x80", fffd + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},  // an encoded surrogate
      {"\xc0\xaf", fffd + fffd},             // overlong
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"0123456789abcdef\xffq\\n", "0123456789abcdef" + fffd + "q\n"},
      {"0123456789abcdefgh\\u003c", "0123456789abcdefgh<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = "\"" + c.body + "\"";
    util::Result<Document> doc = Document::Parse(text);
    ASSERT_TRUE(doc.ok()) << doc.text();
    EXPECT_EQ(doc->root().str(), c.want);
  }
  // str() of a value that is not a string is empty.
  EXPECT_EQ(Document::Parse("12")->root().str(), "");
}

TEST(JsonWrite, EscapesAsTheWireRequires) {
  struct Case {
    std::string in;
    std::string want;  // without the quotes
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\"b\\c/d", "a\\\"b\\\\c/d"},
      {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
      {std::string("\x00\x01\x0b\x1b\x1f", 5), "\\u0000\\u0001\\u000b\\u001b\\u001f"},
      {"a<b", "a\\u003cb"},
      {"<>&", "\\u003c\\u003e\\u0026"},
      {"\xe2\x80\xa8 \xe2\x80\xa9", "\\u2028 \\u2029"},
      {"\xe2\x80\xaa", "\xe2\x80\xaa"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9\xe4\xb8\x96\xf0\x9f\x98\x80", "\xc3\xa9\xe4\xb8\x96\xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a\\ufffdb"},
      {"\xe2\x80", "\\ufffd\\ufffd"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"\xc0\xaf", "\\ufffd\\ufffd"},
      {"0123456789abcdef<0123456789abcdef\"", "0123456789abcdef\\u003c0123456789abcdef\\\""},
      {"0123456789\xc3\xa9"
       "0123456789\xe2\x80\xa9",
       "0123456789\xc3\xa9"
       "0123456789\\u2029"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), "\"" + c.want + "\"");
  }
  std::string out = "x:";
  // AppendString appends the quoted form after what out already holds.
  AppendString(&out, "&");
  EXPECT_EQ(out, "x:\"\\u0026\"");
}

TEST(JsonWrite, ValidTextSurvivesTheRoundTrip) {
  // Every piece is valid UTF-8, so quoting and parsing back must return the exact input.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\"",
                                           "\\",
                                           "<",
                                           ">",
                                           "&",
                                           "\n",
                                           "\x01",
                                           "\x7f",
                                           "\xc3\xa9",
                                           "\xe4\xb8\x96",
                                           "\xf0\x9f\x98\x80",
                                           "\xe2\x80\xa8",
                                           "0123456789"};
  // A fixed seed makes every run build the same 500 strings.
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    std::string s;
    // Each string joins 0 to 39 random pieces.
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) s += pieces[rng() % pieces.size()];
    const std::string quoted = Quote(s);
    util::Result<Document> doc = Document::Parse(quoted);
    ASSERT_TRUE(doc.ok()) << doc.text();
    ASSERT_EQ(doc->root().str(), s);
  }
}

// What a reader of the written text gets back, for any bytes: the names a
// driver lists are looked up again by this text.
TEST(JsonWrite, TextAsWrittenIsWhatTheReaderGetsBack) {
  // These pieces include invalid and cut-off sequences as well as the replacement character
  // itself, which is valid.
  const std::vector<std::string> pieces = {"a",
                                           "\xc3\xa9",
                                           "\xe9",
                                           "\xff",
                                           "\xc3",
                                           "\xe4\xb8",
                                           "\xed\xa0\x80",
                                           "\xc0\xaf",
                                           "\xf0\x9f\x98\x80",
                                           "\xef\xbf\xbd",
                                           "0123456789"};
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) s += pieces[rng() % pieces.size()];
    const std::string quoted = Quote(s);  // the document points into it
    util::Result<Document> doc = Document::Parse(quoted);
    ASSERT_TRUE(doc.ok()) << doc.text();
    // TextAsWritten gives a value only when the reader's decoding differs from s. For "\xff" that
    // is U+FFFD; for the valid "\xef\xbf\xbd" it gives nothing.
    const std::optional<std::string> written = TextAsWritten(s);
    EXPECT_EQ(written.value_or(s), doc->root().str()) << Quote(s);
    EXPECT_EQ(written.has_value(), doc->root().str() != s) << Quote(s);
  }
}

struct Req {
  std::string cmd;
  int64_t offset = 0;
  int64_t length = 0;
  std::string child;
};

// A parse failure is returned as it is. Otherwise FillRecord calls the lambda with the index into
// kFields of each matching member.
util::Status FillReq(std::string_view text, Req* r) {
  static constexpr std::string_view kFields[] = {"cmd", "offset", "length", "child"};
  util::Result<Document> doc = Document::Parse(text);
  if (!doc.ok()) return doc.status();
  return FillRecord(doc->root(), kFields, [&](size_t field, const Value& v) -> util::Status {
    switch (field) {
      case 0: return ReadString(v, "cmd", &r->cmd);
      case 1: return ReadInt64(v, "offset", &r->offset);
      case 2: return ReadInt64(v, "length", &r->length);
      // default covers index 3, "child", the only index left.
      default: return ReadString(v, "child", &r->child);
    }
  });
}

TEST(JsonRecord, MemberNameRule) {
  struct Case {
    std::string text;
    std::string cmd;
    int64_t offset;
  };
  // As the cases show, names match without regard to case, and a later member overwrites an
  // earlier one even when it differs in case. A null member leaves the earlier value, as with cmd
  // "a" and offset 3. An escaped key matches once decoded, nested members and "cmdx" do not match,
  // and a root of null or {} leaves the defaults.
  const Case cases[] = {
      {R"({"cmd":"range","offset":5})", "range", 5},
      {R"({"Cmd":"range","OFFSET":5})", "range", 5},
      {R"({"cmd":"a","cmd":"b"})", "b", 0},
      {R"({"cmd":"a","CMD":"b"})", "b", 0},
      {R"({"CMD":"b","cmd":"a"})", "a", 0},
      {R"({"cmd":"a","cmd":null,"offset":3,"offset":null})", "a", 3},
      {R"({"c\u006dd":"esc","x":[1,{"offset":9}],"cmdx":"no"})", "esc", 0},
      {R"({"cmd":"range"})", "range", 0},
      {"null", "", 0},
      {"{}", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Req r;
    util::Status st = FillReq(c.text, &r);
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(r.cmd, c.cmd);
    EXPECT_EQ(r.offset, c.offset);
  }
}

TEST(JsonRecord, ExactNamePreferredOverFoldedAndFoldingIsUnicode) {
  static constexpr std::string_view kFields[] = {"name", "NAME", "\xc3\xa9t\xc3\xa9"};
  util::Result<Document> doc = Document::Parse(R"({"NAME":1,"Name":2,"ÉTÉ":3})");
  std::vector<std::pair<size_t, std::string>> got;
  util::Status st = FillRecord(doc->root(), kFields, [&](size_t f, const Value& v) {
    got.emplace_back(f, v.raw());
    return util::Status();
  });
  ASSERT_TRUE(st.ok());
  // "NAME" goes to field 1 because the exact match is preferred over folding to "name". "Name"
  // folds to field 0, and ÉTÉ reaches field 2 through Unicode case folding. The callback runs in
  // document order.
  EXPECT_EQ(got, (std::vector<std::pair<size_t, std::string>>{{1, "1"}, {0, "2"}, {2, "3"}}));
}

TEST(JsonRecord, NullMembersReachTheFieldOnlyWhenAskedFor) {
  static constexpr std::string_view kFields[] = {"a", "b"};
  util::Result<Document> doc = Document::Parse(R"({"a":null,"B":null,"b":1})");
  for (NullMembers nulls : {NullMembers::kSkip, NullMembers::kFill}) {
    std::vector<std::pair<size_t, std::string>> got;
    util::Status st = FillRecord(
        doc->root(), kFields,
        [&](size_t f, const Value& v) {
          got.emplace_back(f, v.raw());
          return util::Status();
        },
        nulls);
    ASSERT_TRUE(st.ok());
    if (nulls == NullMembers::kSkip) {
      // With kSkip the two nulls never reach the callback. With kFill both do, "B" folding to
      // field 1, before "b":1.
      EXPECT_EQ(got, (std::vector<std::pair<size_t, std::string>>{{1, "1"}}));
    } else {
      EXPECT_EQ(got,
                (std::vector<std::pair<size_t, std::string>>{{0, "null"}, {1, "null"}, {1, "1"}}));
    }
  }
}

TEST(JsonRecord, WrongTypesFailButTheOtherFieldsAreFilled) {
  Req r;
  // Both offset and length have wrong types, yet cmd and child are still filled. The status names
  // offset, the first bad member in document order.
  util::Status st = FillReq(R"({"offset":"7","cmd":"range","length":1.5,"child":"c"})", &r);
  EXPECT_EQ(st.text(),
            "cannot read member \"offset\": expected a signed 64-bit integer, got string");
  EXPECT_EQ(r.cmd, "range");
  EXPECT_EQ(r.child, "c");
  EXPECT_EQ(r.offset, 0);
  EXPECT_EQ(r.length, 0);

  struct Case {
    std::string text;
    std::string error;
  };
  // A non-object root fails before any field. A number is shown with its raw text, while strings,
  // objects and bools are shown by type alone.
  const Case cases[] = {
      {"[]", "cannot read record: expected an object, got array"},
      {"\"x\"", "cannot read record: expected an object, got string"},
      {"3", "cannot read record: expected an object, got number 3"},
      {R"({"cmd":5})", "cannot read member \"cmd\": expected a string, got number 5"},
      {R"({"child":{}})", "cannot read member \"child\": expected a string, got object"},
      {R"({"length":true})",
       "cannot read member \"length\": expected a signed 64-bit integer, got bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Req ignored;
    EXPECT_EQ(FillReq(c.text, &ignored).text(), c.error);
  }
}

TEST(JsonRecord, ReadInt64TakesOnlyIntegersInRange) {
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  };
  // out starts at 99 so a failure or a null can be seen to leave it alone. One past either 64-bit
  // limit fails, and 1.0 and 1e3 fail though their values are whole numbers.
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"-1", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"null", true, 99},  // leaves the field as it was
      {"9223372036854775808", false, 99},
      {"-9223372036854775809", false, 99},
      {"18446744073709551616", false, 99},
      {"1.5", false, 99},
      {"1.0", false, 99},
      {"1e3", false, 99},
      {"1E0", false, 99},
      {"\"7\"", false, 99},
      {"[7]", false, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Document> doc = Document::Parse(c.text);
    ASSERT_TRUE(doc.ok());
    int64_t out = 99;
    util::Status st = ReadInt64(doc->root(), "offset", &out);
    EXPECT_EQ(st.ok(), c.ok) << st.text();
    EXPECT_EQ(out, c.want);
  }
  util::Result<Document> doc = Document::Parse("1.5");
  // out is never read, because the call fails. The message quotes the number's raw text.
  int64_t out;
  EXPECT_EQ(ReadInt64(doc->root(), "offset", &out).text(),
            "cannot read member \"offset\": expected a signed 64-bit integer, got number 1.5");
}

TEST(JsonRecord, ReadBoolAndString) {
  util::Result<Document> doc = Document::Parse(R"({"b":false,"s":"x\ty","n":null,"t":"true"})");
  Value root = doc->root();
  bool b = true;
  std::string s = "keep";
  EXPECT_TRUE(ReadBool(root.Find("b"), "b", &b).ok());
  EXPECT_FALSE(b);
  // A null member and an absent one both succeed and leave s as "keep".
  EXPECT_TRUE(ReadString(root.Find("n"), "s", &s).ok());
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(ReadString(root.Find("missing"), "s", &s).ok());
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(ReadString(root.Find("s"), "s", &s).ok());
  EXPECT_EQ(s, "x\ty");
  // The string "true" is not a bool.
  EXPECT_EQ(ReadBool(root.Find("t"), "t", &b).text(),
            "cannot read member \"t\": expected a bool, got string");
}

}  // namespace
}  // namespace json
