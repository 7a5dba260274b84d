/*
 * Checks the view builders in views.h against one table of cases. Each case holds a deferred call
 * that builds rows, a children table, a RawTable or an optional, and renders it to text with one
 * of the Show overloads. The rendered text is then compared with the expected string. Containers
 * and Sectioned start from fresh rows and children, so every case sees only what its own call
 * appended.
 */
#include "drivers/driverlib/views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace driverlib {
namespace {

// Rows as {name|kind|size}, then the children table in name order as name=>bytes.
std::string Show(const std::vector<Resource>& rows, const Children& children = {}) {
  // Renders rows first, then children, so one string checks both outputs of AppendSection and
  // AppendContainers.
  std::string out;
  // The doubled braces are fmt's escape for literal braces, giving "{name|kind|size}" per row.
  for (const Resource& r : rows) out += fmt::format("{{{}|{}|{}}}", r.name, r.kind, r.size);
  // Copying into a std::map orders the children by name, so the expected strings do not depend on
  // the iteration order of the children table.
  for (const auto& [k, v] :
       std::map<std::string, std::string_view>(children.begin(), children.end())) {
    out += fmt::format(" {}=>{}", k, v);
  }
  return out;
}

std::string Show(const std::optional<std::string_view>& v) {
  // "absent" keeps a missing value apart from a present JSON null, which renders as its four bytes
  // "null".
  return v ? std::string(*v) : "absent";
}

std::string Show(const RawTable& t) {
  std::string out;
  // RawTable is ordered, so members come out in ascending name order. Each ends with ";", which
  // makes an empty table render as "".
  for (const auto& [k, v] : t) out += fmt::format("{}=>{};", k, v);
  return out;
}

using Rows = std::vector<Resource>;

std::string Containers(std::string_view list, const StringTable& status = {}) {
  // The existing "before" row shows that AppendContainers only appends. A list it rejects leaves
  // exactly this row.
  Rows rows{{"before", "kv", 1}};
  Children children;
  AppendContainers(&rows, &children, list, status);
  return Show(rows, children);
}

std::string Sectioned(std::string_view value) {
  Rows rows;
  Children children;
  // Every Sectioned case uses the name "spec", so a section shows as "{spec|json|N} spec=>bytes".
  AppendSection(&rows, &children, "spec", value);
  return Show(rows, children);
}

TEST(Views, Cases) {
  struct Case {
    std::string what;
    // Stored as a callable so each case runs inside the loop below, after the whole table is
    // built.
    std::function<std::string()> got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"KV sized by the value", [] { return Show({KV("image", "nginx:1.25")}); },
       "{image: nginx:1.25|kv|10}"},
      {"KV of an empty value", [] { return Show({KV("x", "")}); }, "{x: |kv|0}"},
      {"AppendKV skips an empty value",
       [] {
         Rows r;
         AppendKV(&r, "n", "");
         return Show(r);
       },
       ""},
      {"AppendKV keeps a blank value",
       [] {
         Rows r;
         // A single space is not empty, so AppendKV keeps it: the row is "n:  " with size 1.
         AppendKV(&r, "n", " ");
         return Show(r);
       },
       "{n:  |kv|1}"},
      {"AppendCount absent",
       [] {
         Rows r;
         AppendCount(&r, "n", std::nullopt);
         return Show(r);
       },
       ""},
      {"AppendCount negative",
       [] {
         Rows r;
         // The row size counts only the value's text: "-3" is 2 bytes.
         AppendCount(&r, "name", -3);
         return Show(r);
       },
       "{name: -3|kv|2}"},
      {"AppendCount zero is a row",
       [] {
         Rows r;
         AppendCount(&r, "ready", 0);
         return Show(r);
       },
       "{ready: 0|kv|1}"},
      {"AppendCount extremes",
       [] {
         Rows r;
         // The extremes have 20 and 19 digits with sign, so formatting must not overflow or clip
         // them.
         AppendCount(&r, "a", INT64_MIN);
         AppendCount(&r, "b", INT64_MAX);
         return Show(r);
       },
       "{a: -9223372036854775808|kv|20}{b: 9223372036854775807|kv|19}"},
      {"TrimmedBytes is Unicode trimming",
       [] { return std::string(TrimmedBytes("\xC2\xA0 {} \n\xE3\x80\x80")); }, "{}"},
      {"TrimmedBytes leaves invalid bytes", [] { return std::string(TrimmedBytes("\xFF x\xFF")); },
       "\xFF x\xFF"},
      {"section of {}", [] { return Sectioned("{}"); }, "{spec|json|2} spec=>{}"},
      {"section is trimmed", [] { return Sectioned(" \n[1, 2]\t"); }, "{spec|json|6} spec=>[1, 2]"},
      {"section of a broken object", [] { return Sectioned("{broken"); },
       "{spec|json|7} spec=>{broken"},
      {"no section of a string", [] { return Sectioned(R"("text")"); }, ""},
      {"no section of a number", [] { return Sectioned("42"); }, ""},
      {"no section of blank text", [] { return Sectioned(" \n\xC2\xA0"); }, ""},
      {"Section replaces an entry of the same name",
       [] {
         Rows r;
         // The preexisting "old" entry checks that AppendSection overwrites a child of the same
         // name instead of keeping the first.
         Children c{{"spec", "old"}};
         AppendSection(&r, &c, "spec", "[]");
         return Show(r, c);
       },
       "{spec|json|2} spec=>[]"},
      {"RawObject of an array", [] { return Show(RawObject("[1,2]")); }, ""},
      {"RawObject of a string", [] { return Show(RawObject(R"("x")")); }, ""},
      {"RawObject of a broken object", [] { return Show(RawObject(R"({"a":1)")); }, ""},
      {"RawObject of null", [] { return Show(RawObject("null")); }, ""},
      {"RawObject of blank text", [] { return Show(RawObject(" ")); }, ""},
      {"RawObject with trailing text", [] { return Show(RawObject(R"({"a":1} x)")); }, ""},
      {"RawObject last duplicate wins", [] { return Show(RawObject(R"({"a":1,"a":2})")); },
       "a=>2;"},
      {"RawObject keeps raw values and decodes names",
       [] { return Show(RawObject(R"( {"b\u0021": [ 1 ], "c": "x\n"} )")); },
       R"(b!=>[ 1 ];c=>"x\n";)"},
      {"RawField of null is null", [] { return Show(RawField(RawObject(R"({"a":null})"), "a")); },
       "null"},
      {"RawField missing", [] { return Show(RawField(RawObject(R"({"a":1})"), "A")); }, "absent"},
      {"RawAtPath through objects",
       [] {
         return Show(RawAtPath(RawObject(R"({"spec":{"replicas":3}})"), {"spec", "replicas"}));
       },
       "3"},
      {"RawAtPath through an array",
       [] {
         // "spec" is an array, so the path stops there and yields nothing, not the array bytes.
         return Show(RawAtPath(RawObject(R"({"spec":[]})"), {"spec", "replicas"}));
       },
       "absent"},
      {"RawAtPath ending on null",
       [] {
         // A null at the end of the path is still a present value, unlike a null met on the way.
         return Show(RawAtPath(RawObject(R"({"spec":{"replicas":null}})"), {"spec", "replicas"}));
       },
       "null"},
      {"RawAtPath without keys", [] { return Show(RawAtPath(RawObject(R"({"a":1})"), {})); },
       "absent"},
      {"RawAtPath to a container",
       [] {
         // Stopping at "b" returns that object's raw text, not its parsed members.
         return Show(RawAtPath(RawObject(R"({"a":{"b":{"c":[1]}}})"), {"a", "b"}));
       },
       R"({"c":[1]})"},
      {"SortedStringKeys in byte order",
       [] {
         // Byte order puts "B" (0x42) before "a" (0x61), and "é" last because its first byte is
         // 0xC3.
         std::vector<std::string> k =
             SortedStringKeys({{"b", "1"}, {"B", "2"}, {"\xC3\xA9", ""}, {"a", ""}});
         return fmt::format("{}", fmt::join(k, ","));
       },
       "B,a,b,\xC3\xA9"},
      {"containers with a status",
       [] {
         // Each size is the byte length of that element's JSON: 30 for the web object, 33 for side
         // with its longer name and image. The children appear in name order, so side comes before
         // web.
         return Containers(R"([{"name":"web","image":"nginx"}, {"name":"side","image":"busybox"}])",
                           {{"web", "running"}});
       },
       "{before|kv|1}{container web: nginx (running)|json|30}{container side: busybox|json|33}"
       R"( container side: busybox=>{"name":"side","image":"busybox"})"
       R"( container web: nginx (running)=>{"name":"web","image":"nginx"})"},
      {"an empty status still shows",
       [] {
         // A status that is present but empty still adds " ()", because only the name's presence
         // in the table is checked.
         return Containers(R"([{"name":"web","image":"nginx"}])", {{"web", ""}});
       },
       R"({before|kv|1}{container web: nginx ()|json|30} container web: nginx ()=>{"name":"web","image":"nginx"})"},
      {"container members match ignoring case, others ignored",
       [] { return Containers(R"([{"NAME":"a","Image":"b","ports":[80]}])"); },
       R"({before|kv|1}{container a: b|json|37} container a: b=>{"NAME":"a","Image":"b","ports":[80]})"},
      {"a name that is not a string spoils the list",
       [] { return Containers(R"([{"name":"ok","image":"x"},{"name":5}])"); }, "{before|kv|1}"},
      {"an element that is not an object spoils the list",
       [] { return Containers(R"([{"name":"ok"}, 1])"); }, "{before|kv|1}"},
      {"a null element is an empty container", [] { return Containers("[null]"); },
       "{before|kv|1}{container : |json|4} container : =>null"},
      {"null members are empty", [] { return Containers(R"([{"name":null,"image":"i"}])"); },
       R"({before|kv|1}{container : i|json|25} container : i=>{"name":null,"image":"i"})"},
      {"duplicate containers keep the second bytes",
       [] {
         // Both rows are kept. The children table is keyed by label, so the second element's bytes
         // replace the first's.
         return Containers(R"([{"name":"a","image":"i","n":1},{"name":"a","image":"i","n":2}])");
       },
       R"({before|kv|1}{container a: i|json|30}{container a: i|json|30} container a: i=>{"name":"a","image":"i","n":2})"},
      {"container list null", [] { return Containers("null"); }, "{before|kv|1}"},
      {"container list empty", [] { return Containers(""); }, "{before|kv|1}"},
      {"container list an object", [] { return Containers(R"({"name":"a"})"); }, "{before|kv|1}"},
      {"container list broken", [] { return Containers(R"([{"name":"a"})"); }, "{before|kv|1}"},
  };
  // The case's description is streamed into a failure message, so a mismatch names the case that
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

}  // namespace
}  // namespace driverlib
