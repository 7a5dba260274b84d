/*
 * Checks the envelope's exact encoded text. Messages with quotes, control characters, a line
 * separator, accented letters, DEL and backslashes must decode back unchanged, and a table of
 * inputs must be accepted or refused as listed.
 */
#include "drivers/driverlib/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace driverlib {
namespace {

TEST(EncodeDriverReadError, CompactWithWriterEscapes) {
  EXPECT_EQ(EncodeDriverReadError("a<b"),
            R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":"a\u003cb"})");
}

TEST(DecodeDriverReadError, RoundTrips) {
  for (std::string msg : {"x", "cannot get pod \"web\": exit status 1", "tab\tand\nline",
                          "<&> \xE2\x80\xA8 caf\xC3\xA9 \x7f", "back\\slash"}) {
    DriverReadError got = DecodeDriverReadError(EncodeDriverReadError(msg));
    EXPECT_TRUE(got.is_envelope) << msg;
    EXPECT_EQ(got.message, msg);
  }
}

TEST(DecodeDriverReadError, AcceptanceRules) {
  const std::string env = EncodeDriverReadError("boom");
  struct Case {
    std::string raw;
    bool is_envelope;
  };
  // Values must match exactly (driverreaderror and v2 fail), while member names match in any case.
  // Extra members are ignored, only JSON white space may surround the object, and a message that
  // is not a string, or is empty, refuses it.
  const std::vector<Case> cases = {
      {env, true},
      {env + "\n", true},
      {" \t\r\n" + env + " ", true},
      {env + "x", false},
      {env + env, false},
      {"\xC2\xA0" + env, false},  // only JSON white space may surround it
      {R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":""})", false},
      {R"({"apiVersion":"quorvane.local/v1","kind":"driverreaderror","message":"boom"})", false},
      {R"({"apiVersion":"quorvane.local/v2","kind":"DriverReadError","message":"boom"})", false},
      {R"({"ApiVersion":"quorvane.local/v1","Kind":"DriverReadError","Message":"boom"})", true},
      {R"({"APIVERSION":"quorvane.local/v1","KIND":"DriverReadError","MESSAGE":"boom"})", true},
      {R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":"boom",)"
       R"("details":{"a":[1,2]}})",
       true},
      {R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":5})", false},
      {R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":null})", false},
      // the last occurrence counts
      {R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":"",)"
       R"("message":"boom"})",
       true},
      {R"({"kind":"DriverReadError","message":"boom"})", false},
      {"null", false},
      {"[" + env + "]", false},
      {R"("boom")", false},
      {"", false},
      {"{", false},
  };
  for (const Case& c : cases) {
    DriverReadError got = DecodeDriverReadError(c.raw);
    EXPECT_EQ(got.is_envelope, c.is_envelope) << c.raw;
    // A refused input must also leave message empty, and an accepted one must yield boom,
    // including the case where it is the last of two message members.
    EXPECT_EQ(got.message, c.is_envelope ? "boom" : "") << c.raw;
  }
}

}  // namespace
}  // namespace driverlib
