#include "drivers/csv_driver/csv_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/csv_driver/csv_driver.h"
#include "drivers/csv_driver/csv_reader.h"

namespace csv_driver {
namespace {

// Each record of `doc` after its header as the scan sees it: its object's size,
// or '?' where the scan leaves it to the encoder. Checks on the way that every
// start reads the record the Reader reads there and every size is exact.
std::string Scan(const std::string& doc, bool* faulty) {
  Reader reader(doc);
  std::vector<std::string_view> fields;
  EXPECT_TRUE(reader.Next(&fields).ok());
  const std::vector<std::string> names = columnNames(fields);
  std::vector<size_t> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(jsonString(name).size() + 1);

  std::optional<ScannedRecords> scanned = ScanRecords(doc, reader.offset(), keys);
  std::vector<std::vector<std::string>> records;  // copied: undone quotes live in the Reader
  for (;;) {
    util::Result<bool> more = reader.Next(&fields);
    *faulty = !more.ok();
    if (!more.ok() || !*more) break;
    records.emplace_back(fields.begin(), fields.end());
  }
  EXPECT_EQ(scanned.has_value(), !*faulty) << doc;
  if (!scanned) return "";
  EXPECT_EQ(scanned->size(), records.size()) << doc;
  std::string out;
  for (size_t i = 0; i < scanned->size() && i < records.size(); ++i) {
    Reader again(std::string_view(doc).substr(scanned->start(i)));
    std::vector<std::string_view> got;
    EXPECT_TRUE(again.Next(&got).ok() &&
                std::vector<std::string>(got.begin(), got.end()) == records[i])
        << doc << " record " << i;
    if (!out.empty()) out += ' ';
    if (scanned->objectSize(i) == ScannedRecords::kUnknownSize) {
      out += '?';
    } else {
      const std::vector<std::string_view> cells(records[i].begin(), records[i].end());
      EXPECT_EQ(scanned->objectSize(i), rowObject(names, cells).size()) << doc << " record " << i;
      out += std::to_string(scanned->objectSize(i));
    }
  }
  return out;
}

TEST(ScanRecords, FindsEachRecordAndItsObjectSize) {
  struct Case {
    std::string doc;
    std::string sizes;  // as Scan writes them
  };
  // {"a":"1","b":"2"} is 17 bytes; a header "a,b" gives keys of 4 bytes each.
  const std::vector<Case> cases = {
      {"a,b\n1,2\n", "17"},
      {"a,b\n1,2", "17"},
      {"a,b\r\n1,2\r\n", "17"},
      {"a,b\n1\n,\n1,\n", "9 15 16"},
      {"a,b\n\n\r\n1,2\n\n", "17"},
      {"a,b\n\"1\",\"2\"\n", "17"},
      {"a,b\n\"1\",\"2\"\r\n3,4", "17 17"},
      {"a,b\n\"x\"\"y\",2\n", "20"},
      {"a,b\n\"\"\"\"\"\",\"\"\n", "19"},
      {"a,b\n\"a,b\",\"c\nd\"\n1,2\n", "? 17"},
      // Escapes, bytes past ASCII, stray carriage returns, extra columns.
      {"a,b\nx<y,2\nx\\y,2\n\tx,2\n", "? ? ?"},
      {"a,b\ncaf\xC3\xA9,2\n\xFF,2\n", "? ?"},
      {"a,b\n1\r2,3\n1,2\r\r\n\r1,2\n1,2\r", "? ? ? ?"},
      {"a,b\n\"1\r\n2\",3\n1,2,3\n", "? ?"},
      // Long cells cross the eight-byte steps of the scan.
      {"a,b\n0123456789abcdef,0123456789abcdefg\n0123456789abcd<f,x\n", "48 ?"},
      {"a,b\n\"0123456789\"\"abcdef\",\"0123456789abcdefghijklmn\"\n", "57"},
  };
  for (const Case& c : cases) {
    bool faulty = false;
    EXPECT_EQ(Scan(c.doc, &faulty), c.sizes) << c.doc;
    EXPECT_FALSE(faulty) << c.doc;
  }
}

// Records of every length from 1 to 150 bytes put line breaks, carriage
// returns and quotes at every place of the scan's 64-byte blocks.
TEST(ScanRecords, RecordsAcrossBlocks) {
  std::string doc = "a,b,c\n";
  size_t unknown = 0;
  for (size_t len = 1; len <= 150; ++len) {
    std::string cell(len, 'x');
    for (size_t i = 7; i < len; i += 11) cell[i] = ',';
    if (len % 13 == 0) {
      doc += "\"q\n" + cell + "\"\"\",y\n";  // quoted across a line break: not plain
      ++unknown;
    } else if (len % 5 == 0) {
      doc += "\"" + cell + "\"\r\n";
    } else {
      doc += cell + (len % 3 == 0 ? "\r\n" : len % 7 == 0 ? "\n\r\n\n" : "\n");
    }
  }
  doc += "last,1";
  bool faulty = false;
  const std::string sizes = Scan(doc, &faulty);
  EXPECT_FALSE(faulty);
  // The cells with more than two commas hold more fields than there are columns.
  size_t wide = 0;
  for (size_t len = 1; len <= 150; ++len) {
    if (len % 13 != 0 && len % 5 != 0 && len > 29) ++wide;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(sizes.begin(), sizes.end(), '?')), unknown + wide);
}

TEST(ScanRecords, StopsWhereTheReaderFindsAFault) {
  for (const std::string doc : {
           "a\n\"never closed\n1\n",
           "a\n1\n\"x\"y\n",
           "a\n1\n\"x\"\r2\n",
           "a\n12345678\"9\n",
           "a\nx\"\n",
           "a\n01234567890123456789\"\n",
           "a\n\"01234567890123456789",
       }) {
    bool faulty = false;
    Scan(doc, &faulty);
    EXPECT_TRUE(faulty) << doc;
  }
}

}  // namespace
}  // namespace csv_driver
