/*
 * Checks both finders against two commit-like rows. Only the second row carries a handle that a
 * fresh Store holds.
 */
#include "git_selftest/finders.h"

#include <gtest/gtest.h>

#include <vector>

namespace git_selftest {
namespace {

using host::Resource;

TEST(FindResourceContaining, MatchesPartOfTheName) {
  auto store = host::NewStore();
  // Only the Second row names this handle. So the Initial row gives the no-handle error, and the
  // Second row resolves to it.
  const std::string hid = store->addHandle({"", "abc123", 0, "git", "git_driver_hdl-1"});
  const std::vector<Resource> rows = {{"abc123 Initial Git fixture", "git", 0, ""},
                                      {"def456 Second Git fixture", "git", 0, hid}};

  EXPECT_EQ(findResourceContaining(rows, "Git fixture", "git")->name, "abc123 Initial Git fixture");
  EXPECT_EQ(findResourceContaining(rows, "", "")->name, "abc123 Initial Git fixture");
  // Lowercase "second" finds nothing because matching is case-sensitive, and the error counts both
  // rows.
  EXPECT_EQ(findResourceContaining(rows, "second", "git").text(),
            "resource not found: expected name containing \"second\" kind git in 2 resources");

  EXPECT_EQ(findResourceHandleContaining(*store, rows, "Second", "git")->hid, hid);
  EXPECT_EQ(findResourceHandleContaining(*store, rows, "Initial", "git").text(),
            "resource containing \"Initial\" kind git did not include a handle");
  // A row naming hdl-0, which this store does not hold, gives the unknown-handle error. The tab in
  // the search text is quoted as \t.
  const std::vector<Resource> stale = {{"x\ty", "git", 0, "hdl-0"}};
  EXPECT_EQ(findResourceHandleContaining(*store, stale, "\t", "git").text(),
            "resource containing \"\\t\" kind git referenced unknown handle hdl-0");
}

}  // namespace
}  // namespace git_selftest
