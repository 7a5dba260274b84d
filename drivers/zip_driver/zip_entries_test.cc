#include "drivers/zip_driver/zip_entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "drivers/zip_driver/test_zip.h"
#include "drivers/zip_driver/zip_driver.h"

namespace zip_driver {
namespace {

using driverlib::Resource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace zip_driver::testing;

std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

std::vector<ZipEntry> Read(std::string_view zip, uint64_t max_total = uint64_t{1} << 30,
                           std::vector<std::string>* notes = nullptr) {
  static std::deque<std::string> storage;  // kept for the whole test run
  return ReadZipEntries(zip, max_total, &storage, [&](std::string_view line) {
    if (notes) notes->emplace_back(line);
  });
}

TEST(ListZipEntries, FilesInDirectoryOrderWithKindsAndBytes) {
  std::string text(5000, 'x');
  std::string big;  // past the first output chunk, so the output grows
  for (int64_t i = 0; big.size() < (3u << 20); ++i) big += std::to_string(i * 7919) + ",";
  std::string zip = WriteZip({
      {"a/", "", 0, true},
      {"a/b.txt", text, ZIP_CM_DEFLATE},
      {"c.csv", "k,v\n1,2\n", ZIP_CM_STORE},
      {"z/y/", "", 0, true},
      {"b.PNG", "\x89PNG", ZIP_CM_DEFLATE},
      {"./odd/../name", "kept as stored", ZIP_CM_STORE},
      {"big.log", big, ZIP_CM_DEFLATE},
  });
  auto got = listZipEntries(zip);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(got->rows,
              ElementsAre(Resource{"a/b.txt", "text", 5000}, Resource{"c.csv", "csv", 8},
                          Resource{"b.PNG", "image", 4}, Resource{"./odd/../name", "file", 14},
                          Resource{"big.log", "text", static_cast<int64_t>(big.size())}));
  EXPECT_EQ(got->children.size(), 5u);
  EXPECT_EQ(got->children.at("big.log"), big);
  EXPECT_EQ(got->children.at("a/b.txt"), text);
  EXPECT_EQ(got->children.at("c.csv"), "k,v\n1,2\n");
}

TEST(ListZipEntries, NestedArchiveServesItsOwnBytes) {
  std::string inner = WriteZip({{"deep/note.md", "# hi\n"}});
  std::string outer = WriteZip({{"inner.zip", inner}, {"readme.txt", "r"}});
  auto got = listZipEntries(outer);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(got->rows,
              ElementsAre(Resource{"inner.zip", "archive", static_cast<int64_t>(inner.size())},
                          Resource{"readme.txt", "text", 1}));
  auto again = listZipEntries(got->children.at("inner.zip"));
  ASSERT_TRUE(again.ok());
  EXPECT_THAT(again->rows, ElementsAre(Resource{"deep/note.md", "text", 5}));
  EXPECT_EQ(again->children.at("deep/note.md"), "# hi\n");
}

TEST(ListZipEntries, SameNameTwiceServesTheLaterBytes) {
  std::string zip = WriteZip({{"dup.txx", "first"}, {"dup.txt", "second!"}});
  Rename(&zip, "dup.txx", "dup.txt");
  auto got = listZipEntries(zip);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(got->rows,
              ElementsAre(Resource{"dup.txt", "text", 5}, Resource{"dup.txt", "text", 7}));
  EXPECT_EQ(got->children.at("dup.txt"), "second!");
}

TEST(ListZipEntries, NothingReadableListsNothing) {
  std::string dirs_only = WriteZip({{"a/", "", 0, true}, {"a/b/", "", 0, true}});
  std::string damaged = WriteZip({{"x.txt", std::string(100, 'x'), ZIP_CM_STORE}});
  damaged[60] ^= 1;  // in x.txt's data: its CRC-32 no longer matches
  std::string zip = WriteZip({{"x.txt", "x"}});
  const std::string no_entries = std::string("PK\5\6") + std::string(18, '\0');
  struct Case {
    std::string_view doc;
    bool present;  // a readable archive, listed as [] and not as null
  };
  for (const Case& c :
       {Case{dirs_only, true}, Case{no_entries, true}, Case{damaged, true}, Case{"", false},
        Case{"not a zip at all", false},
        Case{std::string_view(zip).substr(0, zip.size() - 10), false}, Case{"PK\5\6", false}}) {
    auto got = listZipEntries(c.doc);
    ASSERT_TRUE(got.ok());
    EXPECT_THAT(got->rows, IsEmpty());
    EXPECT_TRUE(got->children.empty());
    EXPECT_EQ(got->present, c.present) << ::testing::PrintToString(c.doc);
  }
}

TEST(ReadZipEntries, DamagedEntriesAreSkipped) {
  std::string big(1 << 20, '\0');  // deflates to about a thousandth of its size
  std::vector<TestEntry> entries = {
      {"ok-before.txt", "fine"},
      {"bad-crc.txt", "some text that will not match", ZIP_CM_DEFLATE},
      {"bad-crc-stored.txt", "stored text", ZIP_CM_STORE},
      {"bomb.bin", big, ZIP_CM_DEFLATE},
      {"short.bin", "shorter than it says", ZIP_CM_DEFLATE},
      {"stored-size.bin", "stored, size changed", ZIP_CM_STORE},
      {"raw-size.bin", "its raw size claims 4 GB", ZIP_CM_STORE},
      {"method.bin", "not really compressed", ZIP_CM_STORE},
      {"ok-after.txt", "also fine"},
  };
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    // libzip could read it, but only stored and deflated entries are taken.
    entries.insert(entries.begin() + 1, {"bzip2.txt", "bzip2 data", ZIP_CM_BZIP2});
  }
  std::string zip = WriteZip(entries);
  SetCRC(&zip, "bad-crc.txt", 0x12345678);
  SetCRC(&zip, "bad-crc-stored.txt", 0x12345678);
  SetUncompressedSize(&zip, "bomb.bin", 1000);
  SetUncompressedSize(&zip, "short.bin", 1000);
  SetUncompressedSize(&zip, "stored-size.bin", 5);
  SetCompressedSize(&zip, "raw-size.bin", 0xFFFFFFF0u);
  SetMethod(&zip, "method.bin", ZIP_CM_IMPLODE);
  auto got = Read(zip);
  EXPECT_THAT(Names(got), ElementsAre("ok-before.txt", "ok-after.txt"));
  EXPECT_EQ(got.at(1).bytes, "also fine");
}

TEST(ReadZipEntries, EntriesPastTheMemoryBoundAreSkippedWithANote) {
  std::string zip = WriteZip({{"a", std::string(100, 'a')},
                              {"b", std::string(100, 'b')},
                              {"c", std::string(100, 'c')},
                              {"d", std::string(40, 'd')}});
  std::vector<std::string> notes;
  auto got = Read(zip, 250, &notes);
  EXPECT_THAT(Names(got), ElementsAre("a", "b", "d"));
  EXPECT_THAT(notes,
              ElementsAre("Skipping ZIP entry \"c\": its 100 bytes would take the entries in "
                          "memory past 250 bytes"));
}

// A declared size near 4 GiB in a tiny archive is refused before anything is
// inflated.
TEST(ReadZipEntries, HugeDeclaredSizeIsRefusedUpFront) {
  std::string zip = WriteZip({{"huge", std::string(64, 'h')}, {"small", "s"}});
  SetUncompressedSize(&zip, "huge", 0xFFFFFFF0u);
  std::vector<std::string> notes;
  auto got = Read(zip, uint64_t{1} << 31, &notes);
  EXPECT_THAT(Names(got), ElementsAre("small"));
  EXPECT_EQ(notes.size(), 1u);
}

TEST(ReadZipEntries, NamesAreKeptAsStored) {
  std::string zip = WriteZip({{"caf\x82.txt", "cp437 name"}, {"日本.txt", "utf-8 name"}});
  EXPECT_THAT(Names(Read(zip)), ElementsAre("caf\x82.txt", "日本.txt"));
}

// Gives the entry's central directory record, which has no extra fields,
// the bytes `extra` as its extra fields, and the end record the directory's
// new size.
void SetCentralExtra(std::string* zip, std::string_view name, std::string_view extra) {
  EntryHeaders h = FindEntry(*zip, name);
  uint16_t len;
  std::memcpy(&len, zip->data() + h.central + 30, 2);
  ASSERT_EQ(len, 0);
  len = static_cast<uint16_t>(extra.size());
  std::memcpy(zip->data() + h.central + 30, &len, 2);
  zip->insert(h.central + 46 + name.size(), extra);
  size_t end = zip->rfind("PK\5\6");
  uint32_t directory_size = Get32(*zip, end + 12) + static_cast<uint32_t>(extra.size());
  std::memcpy(zip->data() + end + 12, &directory_size, 4);
}

// One record that libzip finds inconsistent used to hide every entry.
TEST(ReadZipEntries, NamesFlaggedUtf8AreListedRawWhateverTheirBytes) {
  std::string zip =
      WriteZip({{"caf\x82.txt", "cp437 name"}, {"日本.txt", "utf-8 name"}, {"plain.txt", "p"}});
  constexpr uint16_t kUtf8 = 0x0800;
  SetField(&zip, "caf\x82.txt", 8, 6, kUtf8);
  SetField(&zip, "日本.txt", 8, 6, kUtf8);
  auto got = Read(zip);
  EXPECT_THAT(Names(got), ElementsAre("caf\x82.txt", "日本.txt", "plain.txt"));
  EXPECT_EQ(got.at(0).bytes, "cp437 name");
  EXPECT_EQ(got.at(1).bytes, "utf-8 name");
}

TEST(ReadZipEntries, BrokenExtraFieldsDoNotHideTheEntry) {
  const std::string content(3000, 'x');
  std::string zip =
      WriteZip({{"before.txt", "b"}, {"x.bin", content}, {"after.txt", "a", ZIP_CM_STORE}});
  std::string size64(8, '\0');
  size64[0] = static_cast<char>(3000 & 0xff);
  size64[1] = static_cast<char>(3000 >> 8);
  const std::string zip64 = std::string("\x01\x00\x08\x00", 4) + size64;
  struct Case {
    std::string what;
    std::string extra;
    bool size_in_zip64 = false;
  };
  const Case cases[] = {
      {"a well-formed field, as a control",
       std::string("\xfe\xca\x0c\x00", 4) + std::string(12, 'e')},
      {"field longer than the rest", std::string("\xfe\xca\x0d\x00", 4) + std::string(12, 'e')},
      {"three bytes, too few for a header", "eee"},
      {"one stray byte after the field", std::string("\xfe\xca\x0b\x00", 4) + std::string(12, 'e')},
      {"second header claiming too much", std::string("\xfe\xca\x04\x00"
                                                      "eeee"
                                                      "\xfe\xca\x50\x00"
                                                      "eeee",
                                                      16)},
      {"Zip64 size before a broken field", zip64 + std::string("\xfe\xca\x09\x00", 4), true},
  };
  for (const Case& c : cases) {
    std::string bad = zip;
    SetCentralExtra(&bad, "x.bin", c.extra);
    // Only the Zip64 field can give the size then.
    if (c.size_in_zip64) SetField(&bad, "x.bin", 24, 22, uint32_t{0xFFFFFFFF});
    auto got = Read(bad);
    EXPECT_THAT(Names(got), ElementsAre("before.txt", "x.bin", "after.txt")) << c.what;
    if (got.size() == 3) {
      EXPECT_EQ(got[1].bytes, content) << c.what;
    }
  }
}

}  // namespace
}  // namespace zip_driver

namespace zip_driver {
namespace {

// Cut or flipped bytes anywhere in an archive lose entries but never crash
// (run under the address sanitizer to see overreads), and what is listed
// still has the right bytes.
TEST(ReadZipEntries, DamageAnywhereIsSafe) {
  std::string zip =
      testing::WriteZip({{"a.txt", std::string(300, 'a')}, {"b.txt", "bbb", ZIP_CM_STORE}});
  auto check = [](const std::string& doc) {
    for (const ZipEntry& e : Read(doc)) {
      if (e.name == "a.txt") {
        EXPECT_EQ(e.bytes, std::string(300, 'a'));
      }
      if (e.name == "b.txt") {
        EXPECT_EQ(e.bytes, "bbb");
      }
    }
  };
  for (size_t n = 0; n < zip.size(); ++n) check(zip.substr(0, n));
  for (size_t i = 0; i < zip.size(); ++i) {
    std::string bad = zip;
    bad[i] ^= 0x5a;
    check(bad);
  }
}

}  // namespace
}  // namespace zip_driver
