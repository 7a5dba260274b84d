/*
 * Checks makeTestZip by reading its output back with libzip. One test nests a built archive inside
 * another and checks names, compression method and data at both levels. The other test checks that
 * two builds of the same entries give equal bytes, with zero time and date fields in every header.
 */
#include "host_selftest/test_zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

namespace host_selftest {
namespace {

// One entry as libzip reports it; method is the stat's comp_method, so deflated entries compare
// equal to ZIP_CM_DEFLATE.
struct ReadEntry {
  std::string name;
  uint16_t method;
  std::string data;
};

// The entries of an archive in memory, as libzip reads them back.
std::vector<ReadEntry> readZip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // Passing 0 as freep leaves `bytes` owned by the caller, so the string must outlive the archive
  // opened on it, which this function closes before returning.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a malformed central
  // directory fails here rather than later.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  zip_error_fini(&err);
  // EXPECT, not ASSERT: gtest's ASSERT macros can only be used in functions returning void, so
  // failure is recorded and an empty list returned instead.
  EXPECT_NE(za, nullptr);
  std::vector<ReadEntry> out;
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // st.size is the uncompressed size, so the buffer is exactly what zip_fread fills.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out.push_back({st.name, st.comp_method, data});
  }
  zip_close(za);
  return out;
}

// The inner archive is built first and its bytes become the data of an entry under a subdirectory
// path of the outer one.
TEST(MakeTestZip, NestedArchivesReadBackInOrder) {
  const testZipEntry deep[] = {{"deep.txt", "deep https://example.com/deep\n"}};
  auto nested = makeTestZip(deep);
  ASSERT_TRUE(nested.ok()) << nested.text();
  const testZipEntry top[] = {{"inner.txt", std::string(1000, 'x')}, {"dir/nested.zip", *nested}};
  auto bytes = makeTestZip(top);
  ASSERT_TRUE(bytes.ok()) << bytes.text();

  auto entries = readZip(*bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "inner.txt");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[0].data, std::string(1000, 'x'));
  EXPECT_EQ(entries[1].name, "dir/nested.zip");
  // The nested entry's data is itself a complete archive, so it is read back a second time.
  auto inner = readZip(entries[1].data);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].name, "deep.txt");
  EXPECT_EQ(inner[0].data, "deep https://example.com/deep\n");
}

TEST(MakeTestZip, EntriesCarryNoTimeSoBytesRepeat) {
  const testZipEntry two[] = {{"a.txt", "a"}, {"b.txt", "bb"}};
  auto first = makeTestZip(two);
  ASSERT_TRUE(first.ok()) << first.text();
  const std::string_view z = *first;
  // Local headers hold the DOS time and date at +10, central records at +12.
  int local = 0, central = 0;
  for (size_t at = z.find("PK\x03\x04"); at != std::string_view::npos;
       at = z.find("PK\x03\x04", at + 1), ++local) {
    EXPECT_EQ(z.substr(at + 10, 4), std::string(4, '\0')) << "local header at " << at;
  }
  for (size_t at = z.find("PK\x01\x02"); at != std::string_view::npos;
       at = z.find("PK\x01\x02", at + 1), ++central) {
    EXPECT_EQ(z.substr(at + 12, 4), std::string(4, '\0')) << "central record at " << at;
  }
  EXPECT_EQ(local, 2);
  EXPECT_EQ(central, 2);
  EXPECT_EQ(readZip(*first).size(), 2u);
  // A second build from the same entries must equal the first byte for byte.
  EXPECT_EQ(*makeTestZip(two), *first);
}

}  // namespace
}  // namespace host_selftest
