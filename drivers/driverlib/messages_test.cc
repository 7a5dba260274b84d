/*
 * Pins the exact wire text of listings, row records, range requests and range replies, and the
 * decoders' member rules: an exact member name beats a case-insensitive one, a later duplicate
 * wins, null leaves a field alone, a wrong type fails only after the other members are filled, and
 * a null or missing listing gives no rows. Each parsed document reads its source text in place, so
 * every test keeps that text alive in a named local for as long as the document is used.
 */
#include "drivers/driverlib/messages.h"

#include <gtest/gtest.h>

#include <limits>

namespace driverlib {
namespace {

TEST(Messages, Encoding) {
  EXPECT_EQ(EncodeResourcesMsg({}), R"({"resources":null})");
  // `present` tells an empty node ([]) apart from no node at all (null).
  EXPECT_EQ(EncodeResourcesMsg({}, /*present=*/true), R"({"resources":[]})");
  const std::vector<Resource> rows = {{"a<b>&c", "text", -1}, {"\xff", "kv", 0}};
  EXPECT_EQ(EncodeResourcesMsg(rows),
            R"({"resources":[{"name":"a\u003cb\u003e\u0026c","kind":"text","size":-1},)"
            R"({"name":"\ufffd","kind":"kv","size":0}]})");
  const std::vector<Resource> plain = {{"[0]", "json", 57},
                                       {"", "", std::numeric_limits<int64_t>::min()},
                                       {"~ ok.txt", "file", std::numeric_limits<int64_t>::max()}};
  EXPECT_EQ(EncodeResourcesMsg(plain),
            R"({"resources":[{"name":"[0]","kind":"json","size":57},)"
            R"({"name":"","kind":"","size":-9223372036854775808},)"
            R"({"name":"~ ok.txt","kind":"file","size":9223372036854775807}]})");
  std::string with_handle;
  // AppendRow writes no separator, so the two records run together; commas between rows are the
  // caller's job, as with kListingHead.
  AppendRow(&with_handle, "a b", "text", 0, "hdl-12");
  AppendRow(&with_handle, "a\tb", "text", 0, "hdl-12");
  EXPECT_EQ(with_handle, R"({"name":"a b","kind":"text","size":0,"handle":"hdl-12"})"
                         R"({"name":"a\tb","kind":"text","size":0,"handle":"hdl-12"})");
  // An empty child is left out, and a negative length is written as it is.
  EXPECT_EQ(EncodeRangeReq({"range", 0, -1, ""}), R"({"cmd":"range","offset":0,"length":-1})");
  EXPECT_EQ(EncodeRangeReq({"range", 3, 0, "x"}),
            R"({"cmd":"range","offset":3,"length":0,"child":"x"})");
  // An empty reply still carries "data" and "size"; "size" counts decoded bytes, so two bytes give
  // four base64 characters and a size of 2.
  EXPECT_EQ(EncodeRangeResp(""), R"({"data":"","size":0})");
  EXPECT_EQ(EncodeRangeResp("hi!"), R"({"data":"aGkh","size":3})");
  EXPECT_EQ(EncodeRangeResp("", "cannot <read>"),
            R"({"data":"","size":0,"error":"cannot \u003cread\u003e"})");
  EXPECT_EQ(EncodeRangeResp("hi", "cut"), R"({"data":"aGk=","size":2,"error":"cut"})");
  EXPECT_EQ(EncodeRangeReq({"range", 5, 9, "x", "1:2:3"}),
            R"({"cmd":"range","offset":5,"length":9,"child":"x","version":"1:2:3"})");
  EXPECT_EQ(EncodeRangeResp("hi", "", "v<1>"),
            R"({"data":"aGk=","size":2,"version":"v\u003c1\u003e"})");
  // The output order is data, size, version, error, whatever order the arguments take.
  EXPECT_EQ(EncodeRangeResp("", "gone", "v1"),
            R"({"data":"","size":0,"version":"v1","error":"gone"})");
}

TEST(Messages, VersionRoundTrips) {
  // The documents read their text in place: it must outlive them.
  RangeReq req;
  const std::string reqText = EncodeRangeReq({"range", 1, 2, "c", "ab12"});
  auto doc = json::Document::Parse(reqText);
  ASSERT_TRUE(DecodeRangeReq(doc->root(), &req).ok());
  EXPECT_EQ(req.version, "ab12");
  RangeResp resp;
  const std::string replyText = EncodeRangeResp("x", "", "ab12");
  auto reply = json::Document::Parse(replyText);
  ASSERT_TRUE(DecodeRangeResp(reply->root(), &resp).ok());
  EXPECT_EQ(resp.version, "ab12");
}

TEST(Messages, DecodeRangeRespError) {
  // "Error" is matched without regard to case; a null or missing "error" leaves the field empty.
  for (auto [text, want] : {std::pair{R"({"data":"aGk=","size":2,"error":"cut"})", "cut"},
                            {R"({"data":"","size":0,"Error":"x"})", "x"},
                            {R"({"data":"","size":0,"error":null})", ""},
                            {R"({"data":"","size":0})", ""}}) {
    auto doc = json::Document::Parse(text);
    RangeResp r;
    ASSERT_TRUE(DecodeRangeResp(doc->root(), &r).ok()) << text;
    EXPECT_EQ(r.error, want) << text;
  }
}

util::Status Decode(std::string_view text, RangeReq* r) {
  auto doc = json::Document::Parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return DecodeRangeReq(doc->root(), r);
}

TEST(Messages, DecodeRangeReqMemberRules) {
  RangeReq r;
  ASSERT_TRUE(
      Decode(R"({"CMD":"range","cmd":"x","Offset":4,"length":null,"child":"c","extra":[1]})", &r)
          .ok());
  EXPECT_EQ(r.cmd, "x");  // the exact name wins over a case-insensitive one
  EXPECT_EQ(r.offset, 4);
  // A null "length" leaves the default 0, and the unknown "extra" member is skipped.
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.child, "c");

  RangeReq dup;
  ASSERT_TRUE(Decode(R"({"child":"a","child":"b","child":null})", &dup).ok());
  EXPECT_EQ(dup.child, "b");  // later wins; null leaves it

  RangeReq bad;
  // The offset 1.5 is not an int64, yet "child" after it is still filled before the failure is
  // returned.
  EXPECT_FALSE(Decode(R"({"cmd":"range","offset":1.5,"child":"still filled"})", &bad).ok());
  EXPECT_EQ(bad.child, "still filled");
  // A quoted number, exponent form (even when its value is whole), a value one past int64's
  // maximum, and any message that is not an object all fail.
  for (std::string_view text : {R"({"offset":"1"})", R"({"offset":1e3})",
                                R"({"offset":9223372036854775808})", R"([1])", R"("range")"}) {
    RangeReq x;
    EXPECT_FALSE(Decode(text, &x).ok()) << text;
  }
  RangeReq null_msg;
  // A null message is accepted and leaves every field at its default.
  EXPECT_TRUE(Decode("null", &null_msg).ok());
}

TEST(Messages, DecodeListings) {
  // "{}" and a null message read the same as an empty listing.
  for (std::string_view empty : {R"({"resources":null})", R"({"resources":[]})", "{}", "null"}) {
    auto doc = json::Document::Parse(empty);
    std::vector<Resource> rows = {{"stale", "x", 1}};
    rows.clear();
    ASSERT_TRUE(DecodeResourcesMsg(doc->root(), &rows).ok()) << empty;
    EXPECT_TRUE(rows.empty()) << empty;
  }
  auto doc = json::Document::Parse(
      R"({"resources":[{"name":"a\u003c","Kind":"text","size":2,"handle":"h"}]})");
  std::vector<Resource> rows;
  ASSERT_TRUE(DecodeResourcesMsg(doc->root(), &rows).ok());
  EXPECT_EQ(rows, (std::vector<Resource>{{"a<", "text", 2}}));
}

}  // namespace
}  // namespace driverlib
