// Downloads through the real host that outlive a change of their row, or a
// client that stops: every byte of one download is of one version of the row
// or the transfer ends incomplete, and no client, stalled or gone, keeps the
// driver of its row from serving the other rows.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "drivers/git_driver/test_repo.h"
#include "drivers/zip_driver/test_zip.h"
#include "tests/support/host_on_root.h"
#include "tests/support/proc_stat.h"
#include "tests/support/slow_client.h"
#include "tests/support/wait.h"

namespace {

using itest::ApiRow;
using itest::Pattern;
using itest::SlowClient;
using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

// Whether `got` is a start of `want`, said briefly when it is not.
::testing::AssertionResult IsPrefix(const std::string& got, const std::string& want) {
  if (got.size() > want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes, more than " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) return ::testing::AssertionFailure() << "differs at byte " << i;
  }
  return ::testing::AssertionSuccess();
}

class HostDownloadTest : public itest::HostOnRootTest {
 protected:
  // Waits until the host asks nothing more of the drivers named `driver` (the
  // stalled download's read-ahead is full): each has been asleep, running no
  // program of its own, for a run of looks. Windows can be slow to read (a
  // Git file is read whole for each), and a request then waits for the one
  // under way, which is not what the tests time.
  void WaitForIdle(std::string_view driver) {
    int quiet = 0;
    EXPECT_TRUE(itest::WaitUntil(
        [&] {
          bool idle = true;
          for (pid_t p : itest::ChildrenRunning(host_->pid(), driver)) {
            const auto st = itest::ReadProcStat(p);
            idle = idle && st && st->state == 'S' && itest::ChildrenRunning(p, "").empty();
          }
          quiet = idle ? quiet + 1 : 0;
          return quiet >= 10;
        },
        itest::kEventDeadline, std::string(driver) + " to wait for requests"));
  }

  // Has the host serve `row` whole; fails unless it is `want`.
  void ExpectDownload(const ApiRow& row, const std::string& want) {
    auto r = itest::HttpGet(url_, DataOf(row));
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, want);
  }
};

// Writes `bytes` over the file in place, from its start; with `truncate`, the
// file is emptied first. Its modification time is then put back, as tools
// that restore times do: only its change time still tells.
void RewriteKeepingTime(const std::string& path, const std::string& bytes, bool truncate) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out |
                                (truncate ? std::ios::trunc : std::ios::openmode{}));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file replaced as editors save it (a new file renamed over the old), or
// written in place, between two windows, its modification time put back or
// not: the client must not get the first bytes of one and the rest of the
// other as a whole file.
TEST_F(HostDownloadTest, AFileChangedMidDownloadEndsIncompleteWithOnlyItsFirstVersion) {
  const std::string before = Pattern(64 * kMiB, 1);
  const std::string after = Pattern(64 * kMiB, 2);
  for (const char* name : {"replaced.bin", "written.bin", "rewritten.bin", "truncated.bin"}) {
    dir_.Write(std::string("root/") + name, before);
  }
  StartHost(4);
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"replaced.bin",
       [&](const std::string& path) {
         const std::string fresh = dir_.Write("fresh.bin", after);
         ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
       }},
      {"written.bin",
       [&](const std::string& path) {
         std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out.write(after.data(), static_cast<std::streamsize>(after.size()));
       }},
      {"rewritten.bin", [&](const std::string& path) { RewriteKeepingTime(path, after, false); }},
      {"truncated.bin", [&](const std::string& path) { RewriteKeepingTime(path, after, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowClient client(url_, DataOf(RootRow(c.name)), host_->Token());
    ASSERT_EQ(client.length(), before.size()) << client.head();
    ASSERT_GE(client.Read(1000).size(), 1000u);
    std::this_thread::sleep_for(300ms);  // the change lands between two windows, or inside one
    c.change(root_ + "/" + c.name);
    const std::string& got = client.Read(before.size() + 1);
    EXPECT_LT(got.size(), before.size());
    EXPECT_TRUE(IsPrefix(got, before));
  }
}

// An archive's node opened again (here on an archive changed since) is a new
// instance: a download from the former one must not go on from the new one.
TEST_F(HostDownloadTest, AnArchiveReopenedMidDownloadEndsTheEntrysDownloadIncomplete) {
  using zip_driver::testing::WriteZip;
  const std::string before = Pattern(32 * kMiB, 1);
  const std::string after = Pattern(32 * kMiB, 2);
  dir_.Write("root/a.zip", WriteZip({{"big.bin", before, ZIP_CM_STORE}}));
  StartHost(1);
  const ApiRow archive = RootRow("a.zip");
  const ApiRow entry = itest::RowNamed(Open(archive), "big.bin");
  ASSERT_FALSE(entry.handle.empty());

  SlowClient client(url_, DataOf(entry), host_->Token());
  ASSERT_EQ(client.length(), before.size()) << client.head();
  ASSERT_GE(client.Read(1000).size(), 1000u);
  std::this_thread::sleep_for(300ms);
  dir_.Write("root/a.zip", WriteZip({{"big.bin", after, ZIP_CM_STORE}}));
  ASSERT_EQ(itest::RowNamed(Open(archive), "big.bin").size, static_cast<int64_t>(after.size()));

  const std::string& got = client.Read(before.size() + 1);
  EXPECT_LT(got.size(), before.size());
  EXPECT_TRUE(IsPrefix(got, before));
}

// A link lists its own size and a file the size it had when its folder was
// read; a download announces the length of what it serves, the link's target
// or the file as it is at the first window, and carries it whole.
TEST_F(HostDownloadTest, ALinkOrAFileChangedSinceListingDownloadsWholeAtTheLengthServed) {
  const size_t sizes[] = {1000, 70000, 3 * kMiB};
  for (size_t n : sizes) {
    const std::string target = dir_.Write("targets/t" + std::to_string(n), Pattern(n, 5));
    for (const char* folder : {"root", "root/sub"}) {
      dir_.Mkdir(folder);
      const std::string link = dir_.path() + "/" + folder + "/link" + std::to_string(n);
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    }
  }
  dir_.Write("root/grown.log", Pattern(100000, 6));
  dir_.Write("root/shrunk.log", Pattern(100000, 7));
  StartHost(6);
  const std::string grown = Pattern(150000, 8);
  const std::string shrunk = Pattern(80000, 9);
  dir_.Write("root/grown.log", grown);
  dir_.Write("root/shrunk.log", shrunk);
  const auto sub = Open(RootRow("sub"));

  struct Case {
    ApiRow row;
    std::string want;
  };
  std::vector<Case> cases = {{RootRow("grown.log"), grown}, {RootRow("shrunk.log"), shrunk}};
  for (size_t n : sizes) {
    const std::string name = "link" + std::to_string(n);
    cases.push_back({RootRow(name), Pattern(n, 5)});
    cases.push_back({itest::RowNamed(sub, name), Pattern(n, 5)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.name + " listed at " + std::to_string(c.row.size));
    ASSERT_FALSE(c.row.handle.empty());
    auto r = itest::HttpGet(url_, DataOf(c.row));
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("content-length"), std::to_string(c.want.size()));
    EXPECT_TRUE(r->body == c.want) << "got " << r->body.size() << " bytes";
  }
}

// A file listed empty and filled afterwards is still read a window at a time,
// so a stalled client holds the folder's driver no longer than one window,
// and the bytes go out whole at the length the file has when first read.
TEST_F(HostDownloadTest, AStalledDownloadOfAFileListedEmptyHoldsUpNoOtherRow) {
  dir_.Write("root/filled.bin", "");
  dir_.Write("root/small.txt", "hello\n");
  StartHost(2);
  const ApiRow filled = RootRow("filled.bin");
  ASSERT_EQ(filled.size, 0);
  const std::string content = Pattern(64 * kMiB, 3);
  dir_.Write("root/filled.bin", content);

  SlowClient stalled(url_, DataOf(filled), host_->Token());
  EXPECT_EQ(stalled.length(), content.size()) << stalled.head();
  ASSERT_GE(stalled.Read(1000).size(), 1000u);
  WaitForIdle("root_driver");
  ExpectDownload(RootRow("small.txt"), "hello\n");

  // Had the small row waited for the stalled one, it would have come only once
  // the host gave up on that client, whose reply would then end short.
  const std::string& body = stalled.Read(SIZE_MAX);
  EXPECT_TRUE(body == content) << "got " << body.size() << " bytes";
}

// Cancelled early, a 1 GiB row without a listed size frees its driver at once:
// the host reads no more of it than the windows under way.
TEST_F(HostDownloadTest, ACancelledDownloadOfARowWithoutASizeFreesItsDriverAtOnce) {
  dir_.Write("root/huge.bin", "");
  dir_.Write("root/small.txt", "hello\n");
  StartHost(2);
  const ApiRow huge = RootRow("huge.bin");
  std::filesystem::resize_file(root_ + "/huge.bin", 1024 * kMiB);  // sparse: fast to read
  const std::vector<pid_t> drivers = itest::ChildrenRunning(host_->pid(), "root_driver");
  ASSERT_EQ(drivers.size(), 1u);

  SlowClient client(url_, DataOf(huge), host_->Token());
  ASSERT_GE(client.Read(kMiB).size(), kMiB);
  client.Leave();
  ExpectDownload(RootRow("small.txt"), "hello\n");
  // What the driver sent, in base64, is the read-ahead and a window or two,
  // far from the whole row.
  const long long sent = itest::BytesWritten(drivers[0]);
  ASSERT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<long long>(64 * kMiB));
}

// A commit's file rows are listed without their size (-1); a client stalled
// on one holds up no other row of the view.
TEST_F(HostDownloadTest, AStalledDownloadOfACommittedFileHoldsUpNoOtherRowOfItsView) {
  git_driver::testing::TestRepo repo;
  const std::string big = Pattern(32 * kMiB, 4);
  repo.Write("big.bin", big);
  repo.Write("small.txt", "hello\n");
  repo.Git({"add", "big.bin", "small.txt"});
  repo.Commit("first");
  env_["QUORVANE_GIT_MAX_OUTPUT_BYTES"] = std::to_string(64 * kMiB);
  StartHost(2, repo.root());

  const auto summary = Open(RootRow("repo"));
  const auto commits = Open(itest::RowNamed(summary, "[commits]"));
  ASSERT_TRUE(commits.has_value() && !commits->empty());
  const auto files = Open(commits->front());
  const ApiRow bigRow = itest::RowNamed(files, "added: big.bin");
  ASSERT_FALSE(bigRow.handle.empty());
  ASSERT_LE(bigRow.size, 0) << "listed with a size: not the case this test is for";

  SlowClient stalled(url_, DataOf(bigRow), host_->Token());
  EXPECT_EQ(stalled.length(), big.size()) << stalled.head();
  ASSERT_GE(stalled.Read(1000).size(), 1000u);
  WaitForIdle("git_driver");
  ExpectDownload(itest::RowNamed(files, "added: small.txt"), "hello\n");

  // As above: a small row that waited would leave the stalled reply short.
  const std::string& body = stalled.Read(SIZE_MAX);
  EXPECT_TRUE(body == big) << "got " << body.size() << " bytes";
}

// An untracked file of a working tree: grown since it was listed, it
// downloads whole as it is now; rewritten in place with its modification time
// put back while its download waits, after another row of the view was read
// in between (so the driver reads the file again), the transfer ends
// incomplete.
TEST_F(HostDownloadTest, AnUntrackedFileDownloadsAsItIsAndNeverAsTwoVersions) {
  git_driver::testing::TestRepo repo;
  repo.Write("tracked.txt", "tracked\n");
  repo.Git({"add", "tracked.txt"});
  repo.Commit("first");
  repo.Write("grown.log", Pattern(100000, 10));
  const std::string before = Pattern(48 * kMiB, 11);
  repo.Write("big.bin", before);
  repo.Write("small.txt", "hello\n");
  env_["QUORVANE_GIT_MAX_OUTPUT_BYTES"] = std::to_string(64 * kMiB);
  StartHost(2, repo.root());
  const auto untracked = Open(itest::RowNamed(Open(RootRow("repo")), "[untracked files]"));

  const std::string grown = Pattern(150000, 12);
  repo.Write("grown.log", grown);
  const ApiRow grownRow = itest::RowNamed(untracked, "untracked: grown.log");
  ASSERT_EQ(grownRow.size, 100000);
  auto r = itest::HttpGet(url_, DataOf(grownRow));
  ASSERT_TRUE(r.ok()) << r.text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("content-length"), std::to_string(grown.size()));
  EXPECT_TRUE(r->body == grown) << "got " << r->body.size() << " bytes";

  SlowClient client(url_, DataOf(itest::RowNamed(untracked, "untracked: big.bin")), host_->Token());
  ASSERT_EQ(client.length(), before.size()) << client.head();
  ASSERT_GE(client.Read(1000).size(), 1000u);
  WaitForIdle("git_driver");
  ExpectDownload(itest::RowNamed(untracked, "untracked: small.txt"), "hello\n");
  RewriteKeepingTime(repo.dir() + "/big.bin", Pattern(48 * kMiB, 13), false);
  const std::string& got = client.Read(before.size() + 1);
  EXPECT_LT(got.size(), before.size());
  EXPECT_TRUE(IsPrefix(got, before));
}

// Rows that show a value serve no bytes, and a row named "" cannot be asked
// for by its name: each answers an error that says so rather than 200 with
// nothing, whether or not its driver is still running, and its node's other
// rows stay as they were.
TEST_F(HostDownloadTest, ARowWithoutBytesAnswersAnErrorAndLeavesItsNodeAsItWas) {
  dir_.Write("root/doc.json", R"({"": {"a": 1}, "b": 1, "c": {"d": 2}})");
  dir_.Write("root/links.txt", "see http://example.com/x and https://example.org/y\n");
  StartHost(2);
  const auto members = Open(RootRow("doc.json"));
  const auto links = Open(RootRow("links.txt"));  // its driver ends once it has listed
  ASSERT_TRUE(members.has_value() && links.has_value());
  const ApiRow empty = itest::RowNamed(members, "");
  ASSERT_EQ(empty.kind, "json");

  struct Case {
    ApiRow row;
    std::string says;
  };
  const Case cases[] = {
      {empty, "its driver takes the empty name for its own document"},
      {itest::RowNamed(members, "b: 1"), "of kind kv has no bytes to download"},
      {itest::RowNamed(links, "http://example.com/x"), "of kind url has no bytes to download"},
      {itest::RowNamed(links, "https://example.org/y"), "of kind url has no bytes to download"},
      {itest::RowNamed(links, "http://example.com/x"), "of kind url has no bytes to download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.name);
    ASSERT_FALSE(c.row.handle.empty());
    auto r = itest::HttpGet(url_, DataOf(c.row));
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 404);
    EXPECT_THAT(r->body, ::testing::HasSubstr(c.says));
  }
  auto opened = itest::HttpPost(url_, "/api/autoLoad",
                                R"({"handle":")" + empty.handle + R"(","kind":"json"})");
  ASSERT_TRUE(opened.ok()) << opened.text();
  EXPECT_EQ(opened->status, 500);
  EXPECT_THAT(opened->body, ::testing::HasSubstr("takes the empty name for its own document"));
  auto c = itest::HttpGet(url_, DataOf(itest::RowNamed(members, "c")));
  ASSERT_TRUE(c.ok()) << c.text();
  EXPECT_EQ(c->body, R"({"d": 2})");
}

}  // namespace
