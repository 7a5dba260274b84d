/*
 * Tests that the mount state survives a parse and re-encode, and checks the exact text of each
 * refusal. One table holds both outcomes: documents that parse are compared by their re-encoding,
 * which exposes normalising effects, and the rest by their full error text.
 */
#include "drivers/kubernetes_driver/mount_state.h"

#include <gtest/gtest.h>

namespace kubernetes_driver {
namespace {

TEST(KubernetesMountState, ParsesLevelsAndRefusesBadStates) {
  const std::string parse_prefix =
      "cannot parse the kubernetes mount state: expected a JSON object with optional context, "
      "namespace, cluster and "
      "type fields, got ";
  struct Case {
    std::string doc;
    std::string want;  // the re-encoded state, or the error text
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"", "{}"},
      {" \n\t ", "{}"},
      {"null", "{}"},
      {R"({"context":"c"})", R"({"context":"c"})"},
      {R"({"Context":"c","CLUSTER":true})", R"({"context":"c","cluster":true})"},
      {R"({"context":"c","namespace":"n","type":"pods","extra":[1]})",
       R"({"context":"c","namespace":"n","type":"pods"})"},
      {R"({"context":"a","context":"b"})", R"({"context":"b"})"},
      {R"({"context":"<&>"})", R"({"context":"\u003c\u0026\u003e"})"},
      {R"({"namespace":"n","cluster":true})",
       R"(invalid kubernetes mount state "{\"namespace\":\"n\",\"cluster\":true}": namespace and cluster scope are mutually exclusive)"},
      {R"({"cluster":true})",
       R"(invalid kubernetes mount state "{\"cluster\":true}": namespace, cluster and type all require a context)"},
      {R"({"context":"c","type":"pods"})",
       R"(invalid kubernetes mount state "{\"context\":\"c\",\"type\":\"pods\"}": a resource type requires either a namespace or cluster scope)"},
      {R"({"context":"c\u0000"})",
       R"(invalid kubernetes context "c\x00": selections cannot contain a NUL byte)"},
      {"[1]",
       parse_prefix + "\"[1]\" with error: cannot read record: expected an object, got array"},
  };
  for (const Case& c : cases) {
    auto s = parseMountState(c.doc);
    // A parsed state is compared by its encoding, and a failure by its message, against the same
    // want field.
    EXPECT_EQ(s.ok() ? encodeMountState(*s).value() : s.text(), c.want) << c.doc;
  }
  // The reader's own wording follows the fixed part of these messages.
  for (std::string bad : {R"({"context":"c","cluster":"yes"})", "{} {}", "nope"}) {
    auto s = parseMountState(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.text().rfind(parse_prefix, 0), 0u) << s.text();
  }
  // 4097 is one byte over the 4096-byte limit the message names, and the context "c" passes first,
  // so the namespace check is the one that reports.
  std::string long_ns(4097, 'n');
  EXPECT_EQ(parseMountState(R"({"context":"c","namespace":")" + long_ns + "\"}").text(),
            "invalid kubernetes namespace: received 4097 bytes, but selections are limited to 4096 "
            "bytes");
}

// The fields are set out of member order to show that the encoder orders them itself and escapes
// the quotes in the context. The last check round-trips the encoding back to an equal state.
TEST(KubernetesMountState, EncodesInMemberOrder) {
  MountState s;
  EXPECT_EQ(encodeMountState(s).value(), "{}");
  s.Type = "deployments.apps";
  s.Cluster = true;
  s.Context = "kind-\"x\"";
  EXPECT_EQ(encodeMountState(s).value(),
            R"({"context":"kind-\"x\"","cluster":true,"type":"deployments.apps"})");
  EXPECT_EQ(parseMountState(encodeMountState(s).value()).value(), s);
}

}  // namespace
}  // namespace kubernetes_driver
