/*
 * Tests the record reader through Every, a record with a field of each kind, which Show renders as
 * one line so that each case compares a single string. Lenient cases check what fits and what
 * stays empty, strict cases check the error text and that reading goes on after a failure, and
 * manifest cases check the envelope and the byte count in the parse error.
 */
#include "drivers/driverlib/record_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"

namespace driverlib {
namespace {

// A nested record with one text field, used both for a Record field and for a List field.
struct Inner {
  std::string Type;
  void Fields(RecordFields& f) { f.Text("type", &Type); }
};

// One field of every sort the reader knows.
struct Every {
  std::string Text;
  int64_t Int = 0;
  bool Bool = false;
  std::optional<int64_t> Count;
  std::optional<bool> Suspend;
  std::optional<std::string> Raw;
  std::vector<std::string> Names;
  StringTable Map;
  Inner Nested;
  std::vector<Inner> Items;

  // The names are lower case, so cases can reach them through members spelled in other letter
  // cases.
  void Fields(RecordFields& f) {
    f.Text("text", &Text);
    f.Int("int", &Int);
    f.Bool("bool", &Bool);
    f.OptionalInt("count", &Count);
    f.OptionalBool("suspend", &Suspend);
    f.Raw("raw", &Raw);
    f.TextList("names", &Names);
    f.TextMap("map", &Map);
    f.Record("nested", &Nested);
    f.List("items", &Items);
  }
};

// The record as text: unset optionals as "-", the map in key order.
std::string Show(const Every& e) {
  // Absent optionals print as "-", so an absent count shows differently from a present 0.
  auto opt = [](const auto& o) { return o ? fmt::format("{}", *o) : std::string("-"); };
  std::string out =
      fmt::format("text={} int={} bool={} count={} suspend={} raw={} names=[{}] map={{", e.Text,
                  e.Int, e.Bool, opt(e.Count), opt(e.Suspend), opt(e.Raw), fmt::join(e.Names, ","));
  // Keys are printed sorted, so the line does not depend on the table's iteration order.
  for (const std::string& k : SortedStringKeys(e.Map)) out += fmt::format("{}:{};", k, e.Map.at(k));
  out += fmt::format("}} nested={} items=[", e.Nested.Type);
  for (const Inner& i : e.Items) out += i.Type + ";";
  return out + "]";
}

// What an untouched Every shows; the cases for non-objects, broken text and empty text expect it.
const std::string kEmpty =
    "text= int=0 bool=false count=- suspend=- raw=- names=[] map={} nested= items=[]";

TEST(RecordReader, LenientKeepsWhatFits) {
  struct Case {
    std::string json;
    std::string want;
  };
  // Each want is the whole Show line, so a case also proves that the fields it does not mention
  // stay empty.
  const std::vector<Case> cases = {
      {R"({"text":"t","int":-5,"bool":true,"count":0,"suspend":false,"raw":"x","names":["a","b"],
          "map":{"b":"2","a":"1"},"nested":{"type":"T"},"items":[{"type":"i"}]})",
       R"(text=t int=-5 bool=true count=0 suspend=false raw="x" names=[a,b] map={a:1;b:2;} nested=T items=[i;])"},
      // Wrong types: plain fields stay empty, optionals become present with 0 or false.
      {R"({"text":1,"int":"5","bool":"true","count":"3","suspend":1,"names":"a","map":[],"nested":"x","items":{}})",
       "text= int=0 bool=false count=0 suspend=false raw=- names=[] map={} nested= items=[]"},
      {R"({"int":1.5,"count":1e3})",
       "text= int=0 bool=false count=0 suspend=- raw=- names=[] map={} nested= items=[]"},
      {R"({"int":9223372036854775807,"count":-9223372036854775808})",
       "text= int=9223372036854775807 bool=false count=-9223372036854775808 suspend=- raw=- "
       "names=[] map={} nested= "
       "items=[]"},
      {R"({"int":9223372036854775808,"count":true})",
       "text= int=0 bool=false count=0 suspend=- raw=- names=[] map={} nested= items=[]"},
      // Elements and entries that do not fit become empty in their place.
      {R"({"names":["a",5,null,"b"],"map":{"n":5,"z":null,"s":"v"},"items":[3,null,{"type":"k"},{"type":[]}]})",
       "text= int=0 bool=false count=- suspend=- raw=- names=[a,,,b] map={n:;s:v;z:;} nested= "
       "items=[;;k;;]"},
      // Null: optionals absent, Raw keeps it, the rest as it was.
      {R"({"text":null,"count":null,"suspend":null,"raw":null,"names":null,"map":null,"nested":null,"items":null})",
       "text= int=0 bool=false count=- suspend=- raw=null names=[] map={} nested= items=[]"},
      {R"({"count":3,"count":null,"raw":{"a": [1]}})",
       R"(text= int=0 bool=false count=- suspend=- raw={"a": [1]} names=[] map={} nested= items=[])"},
      // Each member goes to the field of its name, exact or else ignoring case; the later one wins.
      {R"({"TEXT":"upper","Int":7,"text":"exact","InT":8,"Text":"other"})",
       "text=other int=8 bool=false count=- suspend=- raw=- names=[] map={} nested= items=[]"},
      {R"({"NAMES":["x"],"names":["y"]})",
       "text= int=0 bool=false count=- suspend=- raw=- names=[y] map={} nested= items=[]"},
      {R"({"unknown":{"text":"deep"}})", kEmpty},
      {R"({"text":"a\ud800b\u00e9"})",
       "text=a\xef\xbf\xbd"
       "b\xc3\xa9 int=0 bool=false count=- suspend=- raw=- names=[] "
       "map={} nested= items=[]"},
      {"[1,2]", kEmpty},
      {"null", kEmpty},
      {"\"text\"", kEmpty},
      {"{broken", kEmpty},
      {"", kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Show(ReadLenient<Every>(c.json)), c.want);
  }
  // With no member at all nothing is parsed and the record stays empty.
  EXPECT_EQ(Show(ReadLenient<Every>(std::nullopt)), kEmpty);
}

TEST(RecordReader, LenientListsKeepEveryElement) {
  auto types = [](std::optional<std::string_view> raw) {
    std::string out;
    for (const Inner& i : ReadLenientList<Inner>(raw)) out += "<" + i.Type + ">";
    return out;
  };
  // 3 and null become empty records in their place; in the last element "TYPE" sets b and the
  // later "type" of 1 does not fit, leaving b as it was.
  EXPECT_EQ(types(R"([{"type":"a"},3,null,{"TYPE":"b","type":1}])"), "<a><><><b>");
  EXPECT_EQ(types("[]"), "");
  // An object, null or no member at all gives no records rather than one.
  EXPECT_EQ(types(R"({"type":"a"})"), "");
  EXPECT_EQ(types("null"), "");
  EXPECT_EQ(types(std::nullopt), "");
}

TEST(RecordReader, StrictFailsOnWhatDoesNotFitAfterReadingTheRest) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // Each error names the member with the expected and found types; a top-level array fails as the
  // record itself, and empty text fails in the parser.
  const std::vector<Case> cases = {
      {R"( {"text":"t","map":{"k":"v","n":null},"other":[1,{"x":2}]} )", ""},
      {"null", ""},
      {R"({"text":5})", R"(cannot read member "text": expected a string, got number 5)"},
      {R"({"suspend":"yes"})", R"(cannot read member "suspend": expected a bool, got string)"},
      {R"({"map":{"k":1}})", R"(cannot read member "map": expected a string, got number 1)"},
      {R"({"map":[]})", R"(cannot read member "map": expected an object, got array)"},
      {R"({"names":{}})", R"(cannot read member "names": expected an array, got object)"},
      {"[]", "cannot read record: expected an object, got array"},
      {"", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh record for each case, since strict reading fills fields even when it fails.
    Every e;
    util::Status st = ReadStrict(c.json, &e);
    EXPECT_EQ(st.text(), c.error);
  }
  // Strictness only reports: the members after a failure are read all the same.
  Every e;
  EXPECT_FALSE(ReadStrict(R"({"int":"x","text":"after"})", &e).ok());
  EXPECT_EQ(e.Text, "after");
}

TEST(RecordReader, ManifestMembers) {
  const std::string parse =
      "cannot parse the thing manifest: expected a JSON object from kubectl get -o json, got ";
  struct Case {
    std::string doc;
    std::string error;  // empty: the members are read
  };
  // An envelope-shaped document with an empty message is not taken as an error; its members are
  // returned. The counts cover every byte, so "null\n" is 5 with its newline.
  const std::vector<Case> cases = {
      {R"({"kind":"Pod"})", ""},
      {EncodeDriverReadError("no access"), "no access"},
      {R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":""})", ""},
      {"{}", parse + "2 bytes that do not decode as one"},
      {"null\n", parse + "5 bytes that do not decode as one"},
      {"", parse + "0 bytes that do not decode as one"},
      {"[{}]", parse + "4 bytes that do not decode as one"},
      {"{\"a\":", parse + "5 bytes that do not decode as one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    util::Result<RawTable> got = ManifestMembers(c.doc, "thing");
    // A successful read compares as the empty string, the same as a case that expects no error.
    EXPECT_EQ(got.ok() ? std::string() : got.text(), c.error);
  }
}

}  // namespace
}  // namespace driverlib
