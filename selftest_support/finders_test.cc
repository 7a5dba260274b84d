/*
 * Tests the finders. findResource matches name and kind exactly and case-sensitively, takes the
 * first of duplicate rows, and treats an empty kind as a wildcard. findResourceHandle is checked
 * for its three failure texts against a real Store. rowsText is checked for its layout.
 */
#include "selftest_support/finders.h"

#include <gtest/gtest.h>

#include <vector>

namespace selftest_support {
namespace {

using host::Resource;

TEST(FindResource, MatchesExactNameAndKind) {
  // Fields are name, kind, size and handle. The two "a"/"json" rows differ only by handle, to show
  // which one is found.
  const std::vector<Resource> rows = {{"a", "text", 1, "hdl-1"},
                                      {"a", "json", 2, "hdl-2"},
                                      {"a", "json", 3, "hdl-3"},
                                      {"B", "text", 4, "hdl-4"}};
  const struct {
    std::string name, kind;
    std::string wantHandle;  // empty: not found
  } cases[] = {
      {"a", "json", "hdl-2"},  // the first of two equal rows
      {"a", "", "hdl-1"},      // an empty kind matches every kind
      {"b", "text", ""},       // case matters
      {"a ", "text", ""},     {"a", "Text", ""},
  };
  for (const auto& c : cases) {
    auto got = findResource(rows, c.name, c.kind);
    if (c.wantHandle.empty()) {
      // "4 resources" is the size of rows, which the not-found text reports.
      EXPECT_EQ(got.text(), "resource not found: expected name " + c.name + " kind " + c.kind +
                                " in 4 resources");
    } else {
      ASSERT_TRUE(got.ok()) << c.name << "/" << c.kind;
      EXPECT_EQ(got->handle, c.wantHandle);
    }
  }
}

TEST(FindResourceHandle, NeedsAHandleTheStoreHolds) {
  auto store = host::NewStore();
  // The handle is registered in the Store, so the "held" row resolves while "gone", never added,
  // does not.
  const std::string hid = store->addHandle({"", "inner", 5, "text", "zip_driver_hdl-9"});
  const std::vector<Resource> rows = {
      {"none", "text", 0, ""}, {"gone", "text", 0, "hdl-999999"}, {"held", "text", 5, hid}};

  EXPECT_EQ(findResourceHandle(*store, rows, "none", "text").text(),
            "resource none kind text did not include a handle");
  EXPECT_EQ(findResourceHandle(*store, rows, "gone", "text").text(),
            "resource gone kind text referenced unknown handle hdl-999999");
  // A kind mismatch fails in findResource, before any handle lookup.
  EXPECT_EQ(findResourceHandle(*store, rows, "held", "json").text(),
            "resource not found: expected name held kind json in 3 resources");
  auto held = findResourceHandle(*store, rows, "held", "text");
  ASSERT_TRUE(held.ok()) << held.text();
  EXPECT_EQ(held->hid, hid);
  EXPECT_EQ(held->childName, "inner");
  EXPECT_EQ(held->driverName, "zip_driver_hdl-9");
}

TEST(RowsText, WritesEachRowWithItsFieldNames) {
  EXPECT_EQ(rowsText({}), "[]");
  // A size of -1 and an empty handle are written as they are.
  const std::vector<Resource> rows = {{"a b", "kv", 3, ""}, {"x", "error", -1, "hdl-2"}};
  EXPECT_EQ(rowsText(rows),
            "[{Name:a b Kind:kv Size:3 Handle:} {Name:x Kind:error Size:-1 Handle:hdl-2}]");
}

}  // namespace
}  // namespace selftest_support
