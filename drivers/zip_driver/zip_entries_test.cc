/*
 * Tests of ReadZipEntries and of the listing built on it, on archives written by WriteZip and then
 * damaged with the patch helpers, which rewrite fields of an entry's central record and local
 * header in place. The listing tests compare rows of name, kind and size, and the bytes served as
 * children. The ReadZipEntries tests cover the memory bound, raw names and broken extra fields.
 * Only SetCentralExtra inserts bytes; every other damage overwrites bytes in place, so offsets
 * found by FindEntry stay valid. The last test runs every prefix and every one-byte flip of an
 * archive.
 */
#include "drivers/zip_driver/zip_entries.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "drivers/zip_driver/test_zip.h"
#include "drivers/zip_driver/zip_driver.h"
#include "util/format.h"
#include "util/memory_budget.h"

namespace zip_driver {
namespace {

using driverlib::Resource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace zip_driver::testing;

// Gives names in entry order, error entries included, so tests can check that an entry not read
// keeps its place.
std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Entries' bytes point into blocks of the storage passed in, so it must outlive them; a single
// static deque, appended to by every call, keeps entries returned here readable after Read
// returns. The default bound of 1 << 30 (1 GiB) is far above any archive here, so only tests that
// pass a smaller bound reach it.
std::vector<ZipEntry> Read(std::string_view zip, uint64_t max_total = uint64_t{1} << 30) {
  static std::deque<std::string> storage;  // kept for the whole test run
  return ReadZipEntries(zip, max_total, &storage);
}

// Directory records give no row and no child. The five files keep central directory order, and
// each size is the number of bytes served; for example "k,v\n1,2\n" is 8 bytes. Names are kept as
// stored, "./odd/../name" included.
TEST(ListZipEntries, FilesInDirectoryOrderWithKindsAndBytes) {
  std::string text(5000, 'x');
  std::string big;  // past the first output chunk, so the output grows
  // The loop stops once the text reaches 3u << 20 = 3,145,728 bytes, over 300,000 numbers. By then
  // i * 7919 passes 2^31, which is why i is int64_t.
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
  // One child per file row; directories serve nothing.
  EXPECT_EQ(got->children.size(), 5u);
  EXPECT_EQ(got->children.at("big.log"), big);
  EXPECT_EQ(got->children.at("a/b.txt"), text);
  EXPECT_EQ(got->children.at("c.csv"), "k,v\n1,2\n");
}

// An entry that is itself an archive gets kind "archive", and its served bytes are the inner
// archive unchanged, so listing them again finds the inner file.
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

// The first entry is written under a different name of the same length and then renamed in both
// headers with Rename, which replaces bytes in place and so needs equal lengths. The archive then
// holds two records named dup.txt. Both are listed as rows, while children, keyed by name, keeps
// the later entry's bytes.
TEST(ListZipEntries, SameNameTwiceServesTheLaterBytes) {
  std::string zip = WriteZip({{"dup.txx", "first"}, {"dup.txt", "second!"}});
  Rename(&zip, "dup.txx", "dup.txt");
  auto got = listZipEntries(zip);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(got->rows,
              ElementsAre(Resource{"dup.txt", "text", 5}, Resource{"dup.txt", "text", 7}));
  EXPECT_EQ(got->children.at("dup.txt"), "second!");
}

// An archive that opens but has no file entries is present with no rows; one that cannot be opened
// is not present. no_entries is the end record signature "PK\5\6" followed by 18 zero bytes, 22
// bytes in all, which is a record counting zero entries. The bare 4-byte signature is too short to
// be that record.
TEST(ListZipEntries, NothingReadableListsNothing) {
  std::string dirs_only = WriteZip({{"a/", "", 0, true}, {"a/b/", "", 0, true}});
  std::string zip = WriteZip({{"x.txt", "x"}});
  const std::string no_entries = std::string("PK\5\6") + std::string(18, '\0');
  struct Case {
    std::string_view doc;
    bool present;  // a readable archive, listed as [] and not as null
  };
  for (const Case& c :
       {Case{dirs_only, true}, Case{no_entries, true}, Case{"", false},
        Case{"not a zip at all", false},
        Case{std::string_view(zip).substr(0, zip.size() - 10), false}, Case{"PK\5\6", false}}) {
    auto got = listZipEntries(c.doc);
    ASSERT_TRUE(got.ok());
    EXPECT_THAT(got->rows, IsEmpty());
    EXPECT_TRUE(got->children.empty());
    EXPECT_EQ(got->present, c.present) << ::testing::PrintToString(c.doc);
  }
}

// Where the entry's data begins in the archive.
size_t DataAt(const std::string& zip, std::string_view name) {
  // The local header's fixed part is 30 bytes, with the name length at offset 26 and the extra
  // field length at 28; the data follows the name and the extra field. These lengths come from the
  // local header, which can differ from the central record's.
  const size_t local = FindEntry(zip, name).local;
  uint16_t name_len, extra_len;
  std::memcpy(&name_len, zip.data() + local + 26, 2);
  std::memcpy(&extra_len, zip.data() + local + 28, 2);
  return local + 30 + name_len + extra_len;
}

// Each entry that is not read is a row naming it and why, at its own place
// among the entries read, and serves nothing; those read keep their bytes.
TEST(ListZipEntries, EntriesNotReadAreErrorRowsInTheirPlace) {
  using Damage = std::function<void(std::string * zip, const std::string& name)>;
  // Each case is one entry of the archive. damage, when set, rewrites that entry after the archive
  // is written, and why is the reason its error row must give.
  struct Case {
    TestEntry entry;
    Damage damage = nullptr;  // none: the entry is read whole
    std::string why = "";     // the reason its row gives
  };
  // 24 bytes long, the size that the expected messages quote.
  const std::string text = "twenty-four bytes here.\n";
  // 1 << 20 = 1,048,576 bytes.
  const std::string mib(1 << 20, 'm');
  std::vector<Case> cases = {
      {{"first.txt", "read before the others"}},
      {{"crc-stored.txt", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) { SetCRC(z, n, 0x12345678); },
       "its data fails its CRC-32 check"},
      {{"crc-deflated.txt", text},
       [](std::string* z, const std::string& n) { SetCRC(z, n, 0x12345678); },
       "its data fails its CRC-32 check"},
      {{"crc-large.txt", mib},  // past the size whose room is taken up front
       [](std::string* z, const std::string& n) { SetCRC(z, n, 0x12345678); },
       "its data fails its CRC-32 check"},
      {{"imploded.bin", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) { SetMethod(z, n, ZIP_CM_IMPLODE); },
       "its compression method 6 is not supported (only stored and deflated are)"},
      {{"encrypted.txt", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) { SetField(z, n, 8, 6, uint16_t{1}); },
       "it is encrypted"},
      {{"a/", "", 0, true}},  // a directory: no row at all
      {{"middle.txt", "read between them", ZIP_CM_STORE}},
      {{"huge.bin", text},
       [](std::string* z, const std::string& n) { SetUncompressedSize(z, n, 0xFFFFFFF0u); },
       fmt::format("its 4294967280 bytes would take the entries in memory past {} bytes",
                   util::InMemoryBudget())},
      {{"longer.bin", text},
       [](std::string* z, const std::string& n) { SetUncompressedSize(z, n, 5); },
       "it inflates to more than the 5 bytes it declares"},
      {{"shorter.bin", text},
       [](std::string* z, const std::string& n) { SetUncompressedSize(z, n, 1000); },
       "it inflates to 24 bytes, not the 1000 it declares"},
      {{"shorter-large.bin", text},
       [](std::string* z, const std::string& n) { SetUncompressedSize(z, n, 2 << 20); },
       "it inflates to 24 bytes, not the 2097152 it declares"},
      {{"stored-size.bin", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) { SetUncompressedSize(z, n, 5); },
       "its stored data is 24 bytes, not the 5 it declares"},
      {{"raw-size.bin", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) { SetCompressedSize(z, n, 0xFFFFFFF0u); },
       "its raw size of 4294967280 bytes is larger than the archive"},
      {{"no-header.txt", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) {  // its local name running past the end
         // A name length of 0xFFFF makes the local header's name run past the end of the archive,
         // so the start of the data cannot be found. The central record is untouched, so the entry
         // is still listed.
         const uint16_t name_len = 0xFFFF;
         std::memcpy(z->data() + FindEntry(*z, n).local + 26, &name_len, 2);
       },
       "its data cannot be read"},
      {{"damaged.bin", text},  // its first block of a type that does not exist
       [](std::string* z, const std::string& n) { (*z)[DataAt(*z, n)] = 0x07; },
       "its deflated data is damaged or cut short"},
      {{"caf\x82 \"q\".txt", text, ZIP_CM_STORE},
       [](std::string* z, const std::string& n) { SetCRC(z, n, 1); },
       "its data fails its CRC-32 check"},
      {{"last.txt", "read after them", ZIP_CM_STORE}},
  };
  // Added at index 1, with no damage, only where libzip was built to read bzip2; the entry's own
  // method is then the reason it is refused.
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    // libzip could read it, but only stored and deflated entries are taken.
    cases.insert(cases.begin() + 1,
                 {{"bzip2.txt", "bzip2 data", ZIP_CM_BZIP2},
                  nullptr,
                  "its compression method 12 is not supported (only stored and deflated are)"});
  }
  // The archive is written undamaged first. Each damage then patches only its own entry's header
  // fields or data bytes in place, so no offset found for another entry shifts.
  std::vector<TestEntry> entries;
  entries.reserve(cases.size());
  for (const Case& c : cases) entries.push_back(c.entry);
  std::string zip = WriteZip(entries);
  std::vector<Resource> want;
  for (const Case& c : cases) {
    // Directories give no row, so they add nothing to want.
    if (c.entry.directory) continue;
    // Entries with no reason are read whole; all of them are .txt files, hence kind "text".
    if (c.why.empty()) {
      want.push_back({c.entry.name, "text", static_cast<int64_t>(c.entry.data.size())});
      continue;
    }
    if (c.damage) c.damage(&zip, c.entry.name);
    // An error row's name is the whole message, with the entry name passed through util::Quote,
    // and its size is 0.
    want.push_back({fmt::format("cannot read ZIP entry {}: {}", util::Quote(c.entry.name), c.why),
                    "error", 0});
  }
  auto got = listZipEntries(zip);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(got->rows, ::testing::ElementsAreArray(want));
  // Only the three entries read serve bytes; error rows serve nothing.
  EXPECT_THAT(got->children, ::testing::UnorderedElementsAre(
                                 ::testing::Pair("first.txt", "read before the others"),
                                 ::testing::Pair("middle.txt", "read between them"),
                                 ::testing::Pair("last.txt", "read after them")));
}

// Collects each entry's error in order, and checks along the way that an entry with an error has
// no bytes.
std::vector<std::string> Errors(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> errors;
  for (const auto& e : entries) {
    errors.push_back(e.error);
    EXPECT_TRUE(e.error.empty() || e.bytes.empty()) << e.name;
  }
  return errors;
}

// With a bound of 250, a and b take 200. c's 100 would make 300, so c is refused. d's 40 brings
// the total of those read to 240, so d is still read. A refused entry does not count toward the
// total and does not stop later ones.
TEST(ReadZipEntries, EntriesPastTheMemoryBoundAreNotRead) {
  std::string zip = WriteZip({{"a", std::string(100, 'a')},
                              {"b", std::string(100, 'b')},
                              {"c", std::string(100, 'c')},
                              {"d", std::string(40, 'd')}});
  auto got = Read(zip, 250);
  EXPECT_THAT(Names(got), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(Errors(got), ElementsAre("", "",
                                       "cannot read ZIP entry \"c\": its 100 bytes would take "
                                       "the entries in memory past 250 bytes",
                                       ""));
  EXPECT_EQ(got.at(3).bytes, std::string(40, 'd'));
}

// A declared size near 4 GiB in a tiny archive is refused before anything is
// inflated.
TEST(ReadZipEntries, HugeDeclaredSizeIsRefusedUpFront) {
  // 0xFFFFFFF0 = 4,294,967,280 declared bytes against a 2^31 = 2,147,483,648 bound: the entry is
  // refused on its declared size alone, though its data is 64 bytes, and small is still read after
  // it.
  std::string zip = WriteZip({{"huge", std::string(64, 'h')}, {"small", "s"}});
  SetUncompressedSize(&zip, "huge", 0xFFFFFFF0u);
  auto got = Read(zip, uint64_t{1} << 31);
  EXPECT_THAT(Names(got), ElementsAre("huge", "small"));
  EXPECT_THAT(Errors(got), ElementsAre("cannot read ZIP entry \"huge\": its 4294967280 bytes "
                                       "would take the entries in memory past 2147483648 bytes",
                                       ""));
}

// A non-UTF-8 byte (\x82) and a UTF-8 name both come back byte for byte.
TEST(ReadZipEntries, NamesAreKeptAsStored) {
  std::string zip = WriteZip({{"caf\x82.txt", "cp437 name"}, {"日本.txt", "utf-8 name"}});
  EXPECT_THAT(Names(Read(zip)), ElementsAre("caf\x82.txt", "日本.txt"));
}

// Gives the entry's central directory record, which has no extra fields,
// the bytes `extra` as its extra fields, and the end record the directory's
// new size.
void SetCentralExtra(std::string* zip, std::string_view name, std::string_view extra) {
  // A central record's fixed part is 46 bytes, with the extra field length at offset 30. The
  // ASSERT requires that length to be 0, so the bytes inserted right after the name are the whole
  // extra field. The insert shifts everything after it, so the end record is searched for
  // afterwards, and its directory size at offset 12 grows by the inserted length. The directory's
  // start offset does not change because the insert is inside the directory.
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
  // 0x0800 is the general purpose flag bit that marks a name as UTF-8. Set on caf\x82.txt, the
  // flag is false, yet every entry is still listed with its raw name and its bytes.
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
  // 3000 as an 8-byte little-endian value: 0xB8, 0x0B, then six zeros.
  std::string size64(8, '\0');
  size64[0] = static_cast<char>(3000 & 0xff);
  size64[1] = static_cast<char>(3000 >> 8);
  // A Zip64 extra field: header ID 1, data length 8, then the uncompressed size.
  const std::string zip64 = std::string("\x01\x00\x08\x00", 4) + size64;
  struct Case {
    std::string what;
    std::string extra;
    bool size_in_zip64 = false;
  };
  // The other fields use header ID 0xCAFE. In the control, a length of 12 matches its 12 bytes. In
  // the others, 13 claims one byte more than is there, 11 leaves a stray byte, the second header
  // claims 0x50 = 80 bytes with 4 present, and the last claims 9 bytes with none present.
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
  // Each case damages a fresh copy, and x.bin's 3000 bytes must still be read whole.
  for (const Case& c : cases) {
    std::string bad = zip;
    SetCentralExtra(&bad, "x.bin", c.extra);
    // Only the Zip64 field can give the size then.
    if (c.size_in_zip64) SetField(&bad, "x.bin", 24, 22, uint32_t{0xFFFFFFFF});
    auto got = Read(bad);
    EXPECT_THAT(Names(got), ElementsAre("before.txt", "x.bin", "after.txt")) << c.what;
    // Index only when three entries came back, so a failure above does not also read past the end.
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
// (run under the address sanitizer to see overreads); what is read still has
// the right bytes, and what is not names itself and serves nothing.
TEST(ReadZipEntries, DamageAnywhereIsSafe) {
  // a.txt takes the default deflated method and b.txt is stored, so damage reaches both read
  // paths.
  std::string zip =
      testing::WriteZip({{"a.txt", std::string(300, 'a')}, {"b.txt", "bbb", ZIP_CM_STORE}});
  // An entry may be missing altogether. What is required is that an error entry starts with the
  // message prefix and has no bytes, and that a read entry has its exact content.
  auto check = [](const std::string& doc) {
    for (const ZipEntry& e : Read(doc)) {
      if (!e.error.empty()) {
        EXPECT_THAT(e.error, ::testing::StartsWith("cannot read ZIP entry "));
        EXPECT_TRUE(e.bytes.empty());
        continue;
      }
      if (e.name == "a.txt") {
        EXPECT_EQ(e.bytes, std::string(300, 'a'));
      }
      if (e.name == "b.txt") {
        EXPECT_EQ(e.bytes, "bbb");
      }
    }
  };
  // Every prefix, from empty to one byte short.
  for (size_t n = 0; n < zip.size(); ++n) check(zip.substr(0, n));
  for (size_t i = 0; i < zip.size(); ++i) {
    std::string bad = zip;
    // 0x5a is nonzero, so each pass changes exactly one byte.
    bad[i] ^= 0x5a;
    check(bad);
  }
}

}  // namespace
}  // namespace zip_driver
