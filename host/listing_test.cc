/*
 * Tests Listing, which stores rows added one at a time. Each row gets a handle "hdl-N", where N is
 * the first id set with setFirstId plus the row's position. The JSON a listing writes must equal
 * what AppendResources makes of rows(), whether it is appended whole or passed out in pieces
 * through writeJSON. jsonSize must equal that length, and a listing with no rows writes "null".
 * Further cases bound the memory used per row and check that writing stops as soon as the
 * receiving callback returns false.
 */
#include "host/listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace host {
namespace {

TEST(Listing, WritesItsRowsAsTheHostsRowRecords) {
  // With a first id of 41, row 1 gets 41 + 1, so its handle is "hdl-42". The third row holds a
  // byte that is not valid UTF-8, and its written text must still match AppendResources.
  Listing rows;
  EXPECT_EQ(
      [&] {
        std::string s;
        rows.appendJSON(&s);
        return s;
      }(),
      "null");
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
  EXPECT_EQ(got.size(), rows.jsonSize());
  EXPECT_EQ(rows.row(1), (Resource{"x", "kv", -1, "hdl-42"}));
  EXPECT_EQ(rows.row(2).kind, "text");
}

// A row as a driver lists it, before the host gives it a handle.
struct Row {
  std::string name;
  std::string kind;
  int64_t size = 0;
};

// Every row read back, one at a time and all in order, as it was added; the
// JSON written whole, in pieces, and its announced length all agree with the
// rows written one by one.
void ExpectKeeps(const std::vector<Row>& want, int64_t firstId, const std::string& label) {
  SCOPED_TRACE(label);
  Listing rows;
  for (const Row& r : want) rows.add(r.name, r.kind, r.size);
  rows.shrinkToFit();
  rows.setFirstId(firstId);
  ASSERT_EQ(rows.size(), want.size());
  std::vector<Resource> withHandles;
  for (size_t i = 0; i < want.size(); ++i) {
    withHandles.push_back(Resource{want[i].name, want[i].kind, want[i].size,
                                   fmt::format("hdl-{}", firstId + static_cast<int64_t>(i))});
    EXPECT_EQ(rows.name(i), want[i].name) << i;
    EXPECT_EQ(rows.kind(i), want[i].kind) << i;
    EXPECT_EQ(rows.rowSize(i), want[i].size) << i;
  }
  // From the last row back, so that no row leans on the one read before it.
  for (size_t i = want.size(); i-- > 0;) ASSERT_EQ(rows.row(i), withHandles[i]) << i;
  EXPECT_EQ(rows.rows(), withHandles);

  std::string whole;
  if (want.empty()) {
    whole = "null";
  } else {
    AppendResources(&whole, withHandles);
  }
  // The output starts out non-empty, to show that appendJSON adds to the string and does not
  // replace it.
  std::string got = "prefix";
  rows.appendJSON(&got);
  EXPECT_EQ(got, "prefix" + whole);
  EXPECT_EQ(rows.jsonSize(), whole.size());
  // Uses piece sizes of one byte, a hundred bytes and 1 MiB, the last larger than most whole
  // listings.
  for (size_t piece : {size_t{1}, size_t{100}, size_t{1} << 20}) {
    std::string joined;
    size_t calls = 0;
    EXPECT_TRUE(rows.writeJSON(piece, [&](std::string_view p) {
      ++calls;
      joined.append(p);
      return true;
    }));
    EXPECT_EQ(joined, whole) << piece;
    if (piece == 1) {
      // With one-byte pieces, each block of kBlockRows rows is passed out in its own call, plus
      // one more call. For no rows that makes (0 + kBlockRows - 1) / kBlockRows + 1 = 1 call.
      EXPECT_EQ(calls, (want.size() + Listing::kBlockRows - 1) / Listing::kBlockRows + 1);
    }
  }
}

std::vector<Row> Numbered(size_t n, std::string_view kind = "json") {
  std::vector<Row> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({fmt::format("[{}]", i), std::string(kind), static_cast<int64_t>(i % 120)});
  return out;
}

TEST(Listing, KeepsEveryRowExactly) {
  const std::string longName(70000, 'n');
  struct Case {
    std::string label;
    std::vector<Row> rows;
    int64_t firstId = 1;
  };
  // The case with first id 95 and 40 rows numbers its handles 95 to 134, which crosses from two
  // digits to three. The case starting at INT64_MAX - 30 with 20 rows ends at INT64_MAX - 11.
  std::vector<Case> cases = {
      {"no rows", {}},
      {"one row", {{"a", "text", 1}}},
      {"a block less one", Numbered(15)},
      {"one block", Numbered(16)},
      {"a block and one", Numbered(17)},
      {"two blocks and one", Numbered(33)},
      {"shared prefixes, shorter, longer and equal names",
       {{"abc", "text", 1},
        {"abcdef", "text", 2},
        {"ab", "text", 3},
        {"ab", "text", 4},
        {"abd", "text", 5},
        {"", "text", 6},
        {"abc", "text", 7},
        {"x", "text", 8}}},
      {"empty names and kinds", {{"", "", 0}, {"", "", 0}, {"", "kv", 0}, {"a", "", 0}}},
      {"long names",
       {{longName, "text", 1},
        {longName + "x", "text", 2},
        {std::string(15, 'a'), "text", 3},
        {std::string(14, 'a'), "text", 4},
        {std::string(16, 'b'), "text", 5},
        {std::string(200, 'b'), "text", 6}}},
      {"names needing escapes",
       {{"a<b>&c", "kv", 1},
        {"q\"b\\", "kv", 2},
        {"\n\t\x01\x1f", "kv", 3},
        {"\xff\xfe", "kv", 4},
        {"caf\xc3\xa9", "kv", 5},
        {"\xe2\x80\xa8", "kv", 6},
        {"caf\xc3", "kv", 7},
        {"k<ind", "a\"<", 8}}},
      {"sizes",
       {{"a", "kv", INT64_MIN},
        {"b", "kv", INT64_MAX},
        {"c", "kv", -1},
        {"d", "kv", 0},
        {"e", "kv", 127},
        {"f", "kv", 128},
        {"g", "kv", -128},
        {"h", "kv", -129},
        {"i", "kv", int64_t{1} << 40}}},
      {"handle ids that gain a digit", Numbered(40), 95},
      {"handle ids near the top", Numbered(20), INT64_MAX - 30},
  };
  std::vector<Row> manyKinds;
  manyKinds.reserve(300);
  // Gives 150 distinct kinds, each used by two rows.
  for (int i = 0; i < 300; ++i) manyKinds.push_back({"k", fmt::format("kind{}", i % 150), i});
  cases.push_back({"many kinds", manyKinds});

  // A fixed seed makes the random rows the same on every run. About half the names start with part
  // of the previous row's name. The alphabet mixes characters that need escapes with a byte that
  // is not valid UTF-8, and about a third of the sizes are full 64-bit values.
  std::mt19937_64 rng(14);
  std::vector<Row> random;
  const std::string alphabet = "ab<\"\\\n\xc3\xa9\xff[]0";
  for (int i = 0; i < 2000; ++i) {
    std::string name = i > 0 && rng() % 2
                           ? random.back().name.substr(0, rng() % (random.back().name.size() + 1))
                           : "";
    for (size_t n = rng() % 24; n > 0; --n) name += alphabet[rng() % alphabet.size()];
    const int64_t size =
        rng() % 3 == 0 ? static_cast<int64_t>(rng()) : static_cast<int64_t>(rng() % 300) - 5;
    random.push_back({name, fmt::format("k{}", rng() % 5), size});
  }
  cases.push_back({"random rows", random});

  for (const Case& c : cases) ExpectKeeps(c.rows, c.firstId, c.label);
}

TEST(Listing, NumberedRowsTakeAFewBytesEach) {
  Listing rows;
  for (const Row& r : Numbered(1000000)) rows.add(r.name, r.kind, r.size);
  rows.shrinkToFit();
  // A million numbered rows must fit in fewer than 6 bytes each after shrinkToFit.
  EXPECT_LT(rows.memoryBytes(), 6 * rows.size());
  EXPECT_EQ(rows.name(999999), "[999999]");
}

TEST(Listing, WritingStopsWhenTheReaderLeaves) {
  Listing rows;
  for (const Row& r : Numbered(100)) rows.add(r.name, r.kind, r.size);
  size_t calls = 0;
  // The callback returns true on its first call (1 < 2) and false on its second (2 < 2). So
  // writeJSON must stop after exactly two calls and report false.
  EXPECT_FALSE(rows.writeJSON(10, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace host
