// The CSV driver as the host sees it, and its records opened with the JSON driver.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/driver_process.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using Rows = std::vector<Resource>;

TEST(CsvDriver, ListsRecordsAndServesTheirObjects) {
  DriverProcess csv({"--driver", "csv_driver"});
  csv.SendDocument("a,b\r\n1,2\r\n3\r\n\r\n\"4\n\"\"x\"\"\",5,6\r\n");
  auto rows = csv.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_EQ(*rows, (Rows{{"rows: 3", "kv", 1},
                         {"columns: 2", "kv", 1},
                         {"[headers]", "json", 9},
                         {"[0]", "json", 17},
                         {"[1]", "json", 9},
                         {"[2]", "json", 39}}));
  EXPECT_EQ(csv.Range("[headers]").value(), R"(["a","b"])");
  EXPECT_EQ(csv.Range("[1]").value(), R"({"a":"3"})");
  const std::string record = csv.Range("[2]").value();
  EXPECT_EQ(record, R"({"a":"4\n\"x\"","b":"5","column 3":"6"})");
  EXPECT_EQ(csv.Range("[2]", 1, 3).value(), R"("a")");
  EXPECT_EQ(csv.Range("rows: 3").value(), "");
  EXPECT_EQ(csv.Range("[3]").value(), "");

  DriverProcess json({"--driver", "json_driver"});
  json.SendDocument(record);
  rows = json.Listing();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (Rows{{"a: 4\n\"x\"", "kv", 10}, {"b: 5", "kv", 3}, {"column 3: 6", "kv", 3}}));
  EXPECT_EQ(json.Wait(), 0);
  EXPECT_EQ(csv.Wait(), 0);
  EXPECT_EQ(csv.Stderr(), "");
}

TEST(CsvDriver, BlankDocumentListsNothing) {
  DriverProcess p({"--driver", "csv_driver"});
  p.SendDocument(" \r\n\n\t");
  EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
  EXPECT_EQ(p.Next().value(), R"({"resources":null})");
  EXPECT_EQ(p.Next().text(), "EOF");
  EXPECT_EQ(p.Wait(), 0);
}

TEST(CsvDriver, BrokenDocumentIsOneErrorRow) {
  const std::string doc = "a,b\n1,2\n3,x\"y\n";
  DriverProcess p({"--driver", "csv_driver"});
  p.SendDocument(doc);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok());
  const std::string want =
      "cannot parse the CSV document: expected comma-separated records, got 14 bytes with error: "
      "line 3, column 4: unexpected double quote in a field that does not start with one";
  EXPECT_EQ(*rows, (Rows{{want, "error", 0}}));
  EXPECT_EQ(p.Next().text(), "EOF");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), want + "\n");
}

}  // namespace
