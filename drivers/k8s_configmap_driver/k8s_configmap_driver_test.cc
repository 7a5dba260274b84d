/*
 * Table tests of buildConfigView through driverlib::CheckView. Each case gives a manifest, the
 * expected rows, the expected served children and, for failures, the expected error text. Cases
 * cover base64 rules, case-sensitive kind, null and empty values, keys present in both maps,
 * member-name case, strict type errors and the error envelope.
 */
#include "drivers/k8s_configmap_driver/k8s_configmap_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/view_testing.h"
#include "util/base64.h"

namespace k8s_configmap_driver {
namespace {

using driverlib::Resource;
using Rows = std::vector<Resource>;
using Case = driverlib::ViewCase;

void Check(const Case& c) { driverlib::CheckView(buildConfigView, c); }

// This is the start of every strict-read error; the byte count and the reader's text follow, e.g.
// {"data":[]} gives "11 bytes with error: ...".
const std::string kParse =
    "cannot parse the configmap or secret manifest: expected a JSON object from kubectl get -o "
    "json, got ";

TEST(ConfigView, Examples) {
  // Its first byte 0x89 is not valid UTF-8, so once decoded from binaryData it lists as a "file"
  // of 8 bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  // Row sizes count value bytes: "kind: ConfigMap" records 9, and a secret's "aGVsbG8=" records 5
  // for "hello". Unpadded "YQ" and "a!==" fail while their neighbours still decode. CR and LF
  // inside a value are skipped, and a null value serves an empty child. An invalid byte in JSON
  // text becomes the three bytes of U+FFFD, so "a\xff" counts 4. Member names match in any case.
  // Unknown members of any type are ignored, but a known member of the wrong type fails the whole
  // view.
  const std::vector<Case> cases = {
      {"config map entries in key order",
       R"({"kind":"ConfigMap","data":{"b":"x","a":"hello"}})",
       {{"kind: ConfigMap", "kv", 9}, {"a", "text", 5}, {"b", "text", 1}},
       {{"a", "hello"}, {"b", "x"}}},
      {"secret values are base64",
       R"({"kind":"Secret","type":"Opaque","data":{"greeting":"aGVsbG8="}})",
       {{"kind: Secret", "kv", 6}, {"type: Opaque", "kv", 6}, {"greeting", "text", 5}},
       {{"greeting", "hello"}}},
      {"a value outside the alphabet, and one without padding, stand as error rows",
       R"({"kind":"Secret","data":{"a":"YQ==","b":"a!==","c":"YQ","d":"ZA=="}})",
       {{"kind: Secret", "kv", 6},
        {"a", "text", 1},
        {"b: expected base64 data, got decode error: illegal base64 data at input byte 1", "error",
         0},
        {"c: expected base64 data, got decode error: illegal base64 data at input byte 0", "error",
         0},
        {"d", "text", 1}},
       {{"a", "a"}, {"d", "d"}}},
      {"a config map's data that looks like base64 stays text; binaryData is decoded",
       R"({"kind":"ConfigMap","data":{"k":"aGVsbG8="},"binaryData":{"png":")" +
           base64::Encode(png) + R"("}})",
       {{"kind: ConfigMap", "kv", 9}, {"k", "text", 8}, {"png", "file", 8}},
       {{"k", "aGVsbG8="}, {"png", png}}},
      {"a lower-case secret is not a Secret",
       R"({"kind":"secret","data":{"k":"aGk="}})",
       {{"kind: secret", "kv", 6}, {"k", "text", 4}},
       {{"k", "aGk="}}},
      {"null values serve nothing; an empty data object lists nothing",
       R"({"data":{"n":null},"binaryData":{}})",
       {{"n", "text", 0}},
       {{"n", ""}}},
      {"immutable", R"({"immutable":true})", {{"immutable: true", "kv", 4}}},
      {"immutable false", R"({"immutable":false,"kind":null})", {{"immutable: false", "kv", 5}}},
      {"immutable null", R"({"immutable":null})"},
      {"the empty object", "{}"},
      {"null lists nothing at all", "null"},
      {"a final newline is not part of the manifest row",
       "{\"kind\":\"ConfigMap\"}\n",
       {{"kind: ConfigMap", "kv", 9}}},
      {"base64 split over lines",
       R"({"kind":"Secret","data":{"k":"aGVs\r\nbG8=\n"}})",
       {{"kind: Secret", "kv", 6}, {"k", "text", 5}},
       {{"k", "hello"}}},
      {"a key in both maps: two rows, binaryData's bytes",
       R"({"data":{"k":"text"},"binaryData":{"k":"Ymlu"}})",
       {{"k", "text", 4}, {"k", "text", 3}},
       {{"k", "bin"}}},
      {"a key in both maps whose binary value is broken keeps the text",
       R"({"data":{"k":"text"},"binaryData":{"k":"*"}})",
       {{"k", "text", 4},
        {"k: expected base64 data, got decode error: illegal base64 data at input byte 0", "error",
         0}},
       {{"k", "text"}}},
      {"the empty key", R"({"data":{"":"v"}})", {{"", "text", 1}}, {{"", "v"}}},
      {"invalid UTF-8 in a JSON text reads as U+FFFD",
       "{\"data\":{\"k\":\"a\xff\"}}",
       {{"k", "text", 4}},
       {{"k", "a\xef\xbf\xbd"}}},
      {"members of any type beside the record's",
       R"({"metadata":{"x":[1,2]},"extra":5,"kind":"ConfigMap"})",
       {{"kind: ConfigMap", "kv", 9}}},
      {"member names ignoring case",
       R"({"KIND":"Secret","BinaryDATA":{"b":"/w=="}})",
       {{"kind: Secret", "kv", 6}, {"b", "file", 1}},
       {{"b", "\xff"}}},
      {"the error envelope",
       driverlib::EncodeDriverReadError("cannot fetch the manifest of secrets \"s\": denied"),
       {},
       {},
       "cannot fetch the manifest of secrets \"s\": denied"},
      {"immutable as text",
       R"({"immutable":"yes"})",
       {},
       {},
       kParse +
           R"(19 bytes with error: cannot read member "immutable": expected a bool, got string)"},
      {"a data value that is a number",
       R"({"data":{"k":5}})",
       {},
       {},
       kParse +
           R"(16 bytes with error: cannot read member "data": expected a string, got number 5)"},
      {"data as an array",
       R"({"data":[]})",
       {},
       {},
       kParse + R"(11 bytes with error: cannot read member "data": expected an object, got array)"},
      {"an array document",
       "[]",
       {},
       {},
       kParse + "2 bytes with error: cannot read record: expected an object, got array"},
      {"an empty document",
       "",
       {},
       {},
       kParse + "0 bytes with error: unexpected end of JSON input"},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace k8s_configmap_driver
