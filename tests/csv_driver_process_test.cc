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

// Two driver processes: the CSV listing and its served records, then one record fed to the JSON
// driver.
TEST(CsvDriver, ListsRecordsAndServesTheirObjects) {
  DriverProcess csv({"--driver", "csv_driver"});
  // The document has a header, the record 1,2, a short record 3, a blank line, and a quoted field
  // holding a newline and doubled quotes. That makes 3 records, as "rows: 3" shows.
  csv.SendDocument("a,b\r\n1,2\r\n3\r\n\r\n\"4\n\"\"x\"\"\",5,6\r\n");
  auto rows = csv.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  // Sizes are the bytes each row serves: {"a":"1","b":"2"} is 17. A kv row's size is its value's
  // length, so "3" gives 1.
  EXPECT_EQ(*rows, (Rows{{"rows: 3", "kv", 1},
                         {"columns: 2", "kv", 1},
                         {"[headers]", "json", 9},
                         {"[0]", "json", 17},
                         {"[1]", "json", 9},
                         {"[2]", "json", 39}}));
  EXPECT_EQ(csv.Range("[headers]").value(), R"(["a","b"])");
  // The short record has only the columns it filled.
  EXPECT_EQ(csv.Range("[1]").value(), R"({"a":"3"})");
  const std::string record = csv.Range("[2]").value();
  // A field beyond the header gets the name "column 3".
  EXPECT_EQ(record, R"({"a":"4\n\"x\"","b":"5","column 3":"6"})");
  // Offset 1 and length 3 give the three bytes "a" that follow the opening brace.
  EXPECT_EQ(csv.Range("[2]", 1, 3).value(), R"("a")");
  // kv rows serve no bytes, and a row name not listed ([3]) gives empty too.
  EXPECT_EQ(csv.Range("rows: 3").value(), "");
  EXPECT_EQ(csv.Range("[3]").value(), "");

  DriverProcess json({"--driver", "json_driver"});
  json.SendDocument(record);
  rows = json.Listing();
  ASSERT_TRUE(rows.ok());
  // The JSON driver's kv sizes are the JSON-encoded values: "4\n\"x\"" with its quotes and escapes
  // is 10 bytes, and "5" is 3.
  EXPECT_EQ(*rows, (Rows{{"a: 4\n\"x\"", "kv", 10}, {"b: 5", "kv", 3}, {"column 3: 6", "kv", 3}}));
  EXPECT_EQ(json.Wait(), 0);
  EXPECT_EQ(csv.Wait(), 0);
  EXPECT_EQ(csv.Stderr(), "");
}

TEST(CsvDriver, BlankDocumentListsNothing) {
  DriverProcess p({"--driver", "csv_driver"});
  // Whitespace alone counts as no records.
  p.SendDocument(" \r\n\n\t");
  EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
  // After the document request, the listing is a null resources list, and then the stream ends.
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
  // The fault is one error row of size 0, and the same text ends up on stderr with a newline.
  EXPECT_EQ(*rows, (Rows{{want, "error", 0}}));
  EXPECT_EQ(p.Next().text(), "EOF");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), want + "\n");
}

// Long enough that the listing goes out in many parts: a fault after all of
// them still leaves nothing listed but the error, and a sound document lists
// every record in order.
TEST(CsvDriver, LongDocumentsListWholeOrNotAtAll) {
  std::string records = "id,name\n";
  // Each name is quoted with a doubled quote inside, so every record needs unquoting.
  for (int i = 0; i < 60000; ++i)
    records += std::to_string(i) + ",\"n\"\"ame" + std::to_string(i) + "\"\n";
  const std::string broken = records + "x,y\"z\n" + "1,2\n";
  {
    DriverProcess p({"--driver", "csv_driver"});
    p.SendDocument(broken);
    auto rows = p.Listing();
    ASSERT_TRUE(rows.ok()) << rows.text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].kind, "error");
    // rfind with position 0 is a prefix test: only the start of the message is checked.
    EXPECT_EQ((*rows)[0].name.rfind(
                  "cannot parse the CSV document: expected comma-separated records, got " +
                      std::to_string(broken.size()) + " bytes with error: line 60002, column 4",
                  0),
              0u)
        << (*rows)[0].name;
    EXPECT_EQ(p.Next().text(), "EOF");
    EXPECT_EQ(p.Wait(), 0);
  }
  DriverProcess p({"--driver", "csv_driver"});
  p.SendDocument(records);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  // The listing is the rows, columns and headers rows plus 60000 records: 60003.
  ASSERT_EQ(rows->size(), 60003u);
  // Size 5 is the length of the value "60000".
  EXPECT_EQ((*rows)[0], (Resource{"rows: 60000", "kv", 5}));
  for (size_t i : {size_t{0}, size_t{9999}, size_t{59999}}) {
    const std::string want =
        "{\"id\":\"" + std::to_string(i) + "\",\"name\":\"n\\\"ame" + std::to_string(i) + "\"}";
    // Records follow the three summary rows, so record i is row 3 + i. Its size is the length of
    // its JSON, with the inner quote escaped.
    EXPECT_EQ((*rows)[3 + i],
              (Resource{"[" + std::to_string(i) + "]", "json", static_cast<int64_t>(want.size())}));
    EXPECT_EQ(p.Range("[" + std::to_string(i) + "]").value(), want);
  }
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), "");
}

}  // namespace
