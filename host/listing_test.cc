#include "host/listing.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Listing, WritesItsRowsAsTheHostsRowRecords) {
  Listing rows;
  EXPECT_EQ([&] { std::string s; rows.appendJSON(&s); return s; }(), "null");
  rows.add("a<b", "text", 3);
  rows.add("x", "kv", -1);
  rows.add("\xff", "text", 0);
  rows.setFirstId(41);
  rows.setInstance("csv_driver_hdl-2");
  std::string got;
  rows.appendJSON(&got);
  std::string want;
  AppendResources(&want, rows.rows());
  EXPECT_EQ(got, want);
  EXPECT_LE(got.size(), rows.jsonSizeHint());
  EXPECT_EQ(rows.row(1), (Resource{"x", "kv", -1, "hdl-42"}));
  EXPECT_EQ(rows.row(2).kind, "text");
}

}  // namespace
}  // namespace host
