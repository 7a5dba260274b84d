// The ZIP driver as the host sees it: archives made by the zip program, opened
// level by level, with damaged and oversized entries listed as error rows that
// name them; and, through the real host, a ZIP inside a ZIP inside a directory
// and an archive with entries that are not read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/zip_driver/zip_patch.h"
#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_on_root.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "util/format.h"
#include "util/memory_budget.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using Rows = std::vector<Resource>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Zips `paths` (relative to dir, in this order, directories as entries of
// their own) into dir/name and returns the archive's bytes.
std::string Zip(const itest::TempDir& dir, const std::string& name, const std::string& paths) {
  std::string cmd = "cd '" + dir.path() + "' && mkdir -p \"$(dirname " + name +
                    ")\" && zip -q -X " + name + " " + paths;
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  return ReadFile(dir.path() + "/" + name);
}

TEST(ZipDriver, OpensNestedArchivesLevelByLevel) {
  itest::TempDir dir;
  dir.Write("deep/inner.txt", "inside the inner archive\n");
  const std::string inner = Zip(dir, "inner.zip", "deep/inner.txt");
  dir.Write("a/b.txt", std::string(3000, 'b'));
  dir.Write("c.csv", "k,v\n1,2\n");
  const std::string outer = Zip(dir, "outer.zip", "a a/b.txt c.csv inner.zip");

  DriverProcess zip({"--driver", "zip_driver"});
  zip.SendDocument(outer);
  auto rows = zip.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_EQ(*rows, (Rows{{"a/b.txt", "text", 3000},
                         {"c.csv", "csv", 8},
                         {"inner.zip", "archive", static_cast<int64_t>(inner.size())}}));
  EXPECT_EQ(zip.Range("c.csv").value(), "k,v\n1,2\n");
  EXPECT_EQ(zip.Range("c.csv", 2, 3).value(), "v\n1");
  EXPECT_EQ(zip.Range("a/b.txt").value(), std::string(3000, 'b'));
  EXPECT_EQ(zip.Range("a/").value(), "");
  const std::string served = zip.Range("inner.zip").value();
  EXPECT_EQ(served, inner);

  DriverProcess next({"--driver", "zip_driver"});
  next.SendDocument(served);
  rows = next.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_EQ(*rows, (Rows{{"deep/inner.txt", "text", 25}}));
  EXPECT_EQ(next.Range("deep/inner.txt").value(), "inside the inner archive\n");
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_EQ(zip.Wait(), 0);
  EXPECT_EQ(zip.Stderr(), "");
}

// The row of an entry not read.
Resource Unread(std::string_view name, std::string_view why) {
  return {"cannot read ZIP entry \"" + std::string(name) + "\": " + std::string(why), "error", 0};
}

TEST(ZipDriver, DamagedAndOversizedEntriesAreErrorRowsServingNothing) {
  itest::TempDir dir;
  dir.Write("good.txt", "good");
  dir.Write("crc.txt", "this entry's checksum is wrong");
  dir.Write("huge.txt", std::string(10000, 'h'));
  dir.Write("bomb.txt", std::string(100000, 'z'));
  std::string zip = Zip(dir, "d.zip", "crc.txt huge.txt bomb.txt good.txt");
  zip_driver::testing::SetCRC(&zip, "crc.txt", 1);
  zip_driver::testing::SetUncompressedSize(&zip, "huge.txt", 0xFFFFFF00u);  // past the memory bound
  zip_driver::testing::SetUncompressedSize(&zip, "bomb.txt", 100);  // inflates past its size

  DriverProcess p({"--driver", "zip_driver"});
  p.SendDocument(zip);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  const Rows want = {
      Unread("crc.txt", "its data fails its CRC-32 check"),
      Unread("huge.txt", "its 4294967040 bytes would take the entries in memory past " +
                             std::to_string(util::InMemoryBudget()) + " bytes"),
      Unread("bomb.txt", "it inflates to more than the 100 bytes it declares"),
      {"good.txt", "text", 4},
  };
  EXPECT_EQ(*rows, want);
  for (const Resource& row : want) {
    if (row.kind == "error") {
      EXPECT_EQ(p.Range(row.name).value(), "") << row.name;
    }
  }
  EXPECT_EQ(p.Range("crc.txt").value(), "");
  EXPECT_EQ(p.Range("good.txt").value(), "good");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), "");
}

// One deflated entry as an archive holds it.
struct RawEntry {
  std::string name;
  std::string deflated;
  uint32_t crc = 0;
  uint32_t size = 0;
};

// `mib` MiB of zeros, deflated: one MiB deflated with a full flush depends on
// nothing before it, so one copy per MiB and a last empty block make the
// whole, at a thousandth of its size and no time to build.
RawEntry Zeros(std::string name, uint32_t mib) {
  const std::string zeros(1 << 20, '\0');
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(1 << 20, '\0');
  auto run = [&](std::string_view in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
    return out.substr(0, out.size() - zs.avail_out);
  };
  const std::string piece = run(zeros, Z_FULL_FLUSH);
  const std::string last = run({}, Z_FINISH);
  deflateEnd(&zs);
  RawEntry e{std::move(name), "", 0, mib << 20};
  const uLong piece_crc =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = crc32(0, nullptr, 0);
  for (uint32_t i = 0; i < mib; ++i) {
    e.deflated += piece;
    crc = crc32_combine(crc, piece_crc, 1 << 20);
  }
  e.deflated += last;
  e.crc = static_cast<uint32_t>(crc);
  return e;
}

void Put16(std::string* z, uint16_t v) { z->append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string* z, uint32_t v) { z->append(reinterpret_cast<const char*>(&v), 4); }

// An archive of deflated entries, written by hand (little-endian hosts only).
std::string RawZip(const std::vector<RawEntry>& entries) {
  std::string zip, central;
  for (const RawEntry& e : entries) {
    const auto at = static_cast<uint32_t>(zip.size());
    auto common = [&](std::string* to) {
      Put16(to, 20);    // version needed
      Put16(to, 0);     // flags
      Put16(to, 8);     // deflated
      Put16(to, 0);     // time
      Put16(to, 0x21);  // 1980-01-01
      Put32(to, e.crc);
      Put32(to, static_cast<uint32_t>(e.deflated.size()));
      Put32(to, e.size);
      Put16(to, static_cast<uint16_t>(e.name.size()));
      Put16(to, 0);  // extra
    };
    Put32(&zip, 0x04034b50);
    common(&zip);
    zip += e.name + e.deflated;
    Put32(&central, 0x02014b50);
    Put16(&central, 20);  // made by
    common(&central);
    Put16(&central, 0);  // comment
    Put16(&central, 0);  // disk
    Put16(&central, 0);  // internal attributes
    Put32(&central, 0);  // external attributes
    Put32(&central, at);
    central += e.name;
  }
  const auto central_at = static_cast<uint32_t>(zip.size());
  zip += central;
  Put32(&zip, 0x06054b50);
  Put32(&zip, 0);  // disks
  Put16(&zip, static_cast<uint16_t>(entries.size()));
  Put16(&zip, static_cast<uint16_t>(entries.size()));
  Put32(&zip, static_cast<uint32_t>(central.size()));
  Put32(&zip, central_at);
  Put16(&zip, 0);  // comment
  return zip;
}

// A small archive whose entry inflates past what the machine should hold for
// one archive: the entry is listed as an error row, unread, and the driver's
// peak memory stays near the archive's own size.
TEST(ZipDriver, AnEntryPastTheMemoryBoundIsNamedUnread) {
  const uint32_t mib = 2048;
  const auto bound = static_cast<uint64_t>(util::InMemoryBudget());
  ASSERT_GT(uint64_t{mib} << 20, bound);
  const std::string zip = RawZip({Zeros("zeros.bin", mib), Zeros("small.bin", 1)});
  ASSERT_LT(zip.size(), size_t{8} << 20);

  DriverProcess p({"--driver", "zip_driver"});
  p.SendDocument(zip);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  const Resource unread = Unread("zeros.bin", "its " + std::to_string(uint64_t{mib} << 20) +
                                                  " bytes would take the entries in memory past " +
                                                  std::to_string(bound) + " bytes");
  EXPECT_EQ(*rows, (Rows{unread, {"small.bin", "file", 1 << 20}}));
  EXPECT_EQ(p.Range("small.bin", (1 << 20) - 2).value(), std::string(2, '\0'));
  EXPECT_EQ(p.Range(unread.name).value(), "");
  EXPECT_EQ(p.Range("zeros.bin").value(), "");
  const long peak = itest::PeakRSSKiB(p.pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 128 << 10) << "peak " << peak / 1024 << " MiB for a " << zip.size()
                             << "-byte archive";
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), "");
}

// With nothing to serve, the driver lists and ends: no file entries lists
// empty, not an archive null, and entries none of which could be read the rows
// that name them.
TEST(ZipDriver, NothingToServeListsThenEnds) {
  itest::TempDir dir;
  dir.Mkdir("only/dirs");
  const std::string dirs_only = Zip(dir, "dirs.zip", "only only/dirs");
  const std::string no_entries = std::string("PK\5\6") + std::string(18, '\0');
  dir.Write("bad.txt", "this entry's checksum is wrong");
  std::string damaged = Zip(dir, "bad.zip", "bad.txt");
  zip_driver::testing::SetCRC(&damaged, "bad.txt", 1);
  const std::string too_large = RawZip({Zeros("zeros.bin", 2048)});
  const std::pair<std::string, std::string> cases[] = {
      {"not an archive", R"({"resources":null})"},
      {"", R"({"resources":null})"},
      {dirs_only, R"({"resources":[]})"},
      {no_entries, R"({"resources":[]})"},
      {damaged, R"({"resources":[{"name":"cannot read ZIP entry \"bad.txt\": its data fails its )"
                R"(CRC-32 check","kind":"error","size":0}]})"},
      {too_large, R"({"resources":[{"name":"cannot read ZIP entry \"zeros.bin\": its 2147483648 )"
                  R"(bytes would take the entries in memory past )" +
                      std::to_string(util::InMemoryBudget()) +
                      R"( bytes","kind":"error","size":0}]})"},
  };
  for (const auto& [doc, listing] : cases) {
    DriverProcess p({"--driver", "zip_driver"});
    p.SendDocument(doc);
    EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
    EXPECT_EQ(p.Next().value(), listing);
    EXPECT_EQ(p.Next().text(), "EOF");
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr(), "");
  }
}

TEST(ZipDriver, EntryNamesThatAreNotUtf8AreServedByTheirWrittenName) {
  itest::TempDir dir;
  dir.Write("caf\xe9.txt", "first listed");
  dir.Write("caf\xe8.txt", "written alike");
  dir.Write("plain.txt", "plain");
  const std::string zip = Zip(dir, "names.zip", "caf\xe9.txt caf\xe8.txt plain.txt");
  DriverProcess p({"--driver", "zip_driver"});
  p.SendDocument(zip);
  const std::string cafe = "caf\xef\xbf\xbd.txt";
  EXPECT_EQ(p.Listing().value(),
            (Rows{{cafe, "text", 12}, {cafe, "text", 13}, {"plain.txt", "text", 5}}));
  EXPECT_EQ(p.Range(cafe).value(), "first listed");
  EXPECT_EQ(p.Range(cafe, 6, 3).value(), "lis");
  EXPECT_EQ(p.Range("plain.txt").value(), "plain");
  EXPECT_EQ(p.Wait(), 0);
}

TEST(ZipDriver, ZipInZipInDirectoryThroughTheHost) {
  itest::TempDir dir;
  dir.Write("work/deep/inner.txt", "the innermost bytes\n");
  Zip(dir, "work/inner.zip", "-j work/deep/inner.txt");
  Zip(dir, "root/sub/outer.zip", "-j work/inner.zip");

  itest::HostOptions opt;
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  itest::HostProcess host({dir.path() + "/root"}, opt);
  auto url = host.WaitForURL();
  ASSERT_TRUE(url.ok()) << url.text();

  ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 1\n")) << host.Log();
  auto list = itest::HttpGet(*url, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  const auto rows = itest::RowsOf(list->body);
  ASSERT_TRUE(rows) << list->body;
  auto open = [&](const itest::ApiRow& row) {
    auto r = itest::HttpPost(*url, "/api/autoLoad",
                             R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + R"("})");
    EXPECT_TRUE(r.ok() && r->status == 200) << (r.ok() ? r->body : r.text());
    return itest::RowsOf(r.ok() ? r->body : "");
  };

  const itest::ApiRow sub = itest::RowNamed(rows, "sub");
  ASSERT_EQ(sub.kind, "directory");
  const itest::ApiRow outer = itest::RowNamed(open(sub), "outer.zip");
  ASSERT_EQ(outer.kind, "archive");
  const itest::ApiRow inner = itest::RowNamed(open(outer), "inner.zip");
  ASSERT_EQ(inner.kind, "archive");
  const itest::ApiRow file = itest::RowNamed(open(inner), "inner.txt");
  EXPECT_EQ(file.kind, "text");
  EXPECT_EQ(file.size, 20);
  auto data = itest::HttpGet(*url, "/api/data?handle=" + file.handle + "&offset=0&length=-1");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->status, 200);
  EXPECT_EQ(data->body, "the innermost bytes\n");
}

using ZipHostTest = itest::HostOnRootTest;

// Of four stored entries, one damaged, one of a method not read and one
// encrypted, all four are listed; the one read downloads its bytes, and each
// of the others answers 404 with its row's name, which says why.
TEST_F(ZipHostTest, EntriesNotReadAreListedAndTheirDownloadsSayWhy) {
  dir_.Write("files/damaged.txt", "one of these bytes is changed");
  dir_.Write("files/method.txt", "compressed in a way not read here");
  dir_.Write("files/secret.txt", "flagged as encrypted");
  dir_.Write("files/good.txt", "good bytes\n");
  std::string zip = Zip(dir_, "four.zip",
                        "-0 -j files/damaged.txt files/method.txt files/secret.txt files/good.txt");
  zip[zip.find("these bytes")] ^= 1;
  zip_driver::testing::SetMethod(&zip, "method.txt", 6);  // imploded
  zip_driver::testing::SetField(&zip, "secret.txt", 8, 6, uint16_t{1});
  dir_.Write("root/four.zip", zip);
  StartHost(1);

  const auto rows = Open(RootRow("four.zip"));
  ASSERT_TRUE(rows.has_value());
  std::vector<Resource> listed;
  for (const itest::ApiRow& row : *rows) listed.push_back({row.name, row.kind, row.size});
  const Rows want = {
      Unread("damaged.txt", "its data fails its CRC-32 check"),
      Unread("method.txt",
             "its compression method 6 is not supported (only stored and deflated are)"),
      Unread("secret.txt", "it is encrypted"),
      {"good.txt", "text", 11},
  };
  ASSERT_EQ(listed, want);

  auto good = itest::HttpGet(url_, DataOf(rows->back()));
  ASSERT_TRUE(good.ok()) << good.text();
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, "good bytes\n");
  for (size_t i = 0; i + 1 < rows->size(); ++i) {
    const itest::ApiRow& row = (*rows)[i];
    auto r = itest::HttpGet(url_, DataOf(row));
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 404) << row.name;
    EXPECT_EQ(r->body,
              "row " + util::Quote(row.name) + " of kind error has no bytes to download\n");
  }
}

}  // namespace
