// Downloads through the real host that outlive a change of their row, or a
// client that stops: every byte of one download is of one version of the row
// or the transfer ends incomplete, and no client, stalled or gone, keeps the
// driver of its row from serving the other rows.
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

  // How long the host takes to serve `row` whole; fails unless it is `want`.
  std::chrono::steady_clock::duration TimeDownload(const ApiRow& row, const std::string& want) {
    const auto start = std::chrono::steady_clock::now();
    auto r = itest::HttpGet(url_, DataOf(row));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.ok()) {
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, want);
    }
    return took;
  }
};

// A file replaced as editors save it (a new file renamed over the old), or
// written in place, between two windows: the client must not get the first
// bytes of one and the rest of the other as a whole file.
TEST_F(HostDownloadTest, AFileChangedMidDownloadEndsIncompleteWithOnlyItsFirstVersion) {
  const std::string before = Pattern(64 * kMiB, 1);
  const std::string after = Pattern(64 * kMiB, 2);
  dir_.Write("root/replaced.bin", before);
  dir_.Write("root/written.bin", before);
  StartHost(2);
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

// A file listed empty and filled afterwards has no size the host can trust:
// it is still read a window at a time, so a stalled client holds the folder's
// driver no longer than one window, and the bytes go out chunked to their end.
TEST_F(HostDownloadTest, AStalledDownloadOfAFileListedEmptyHoldsUpNoOtherRow) {
  dir_.Write("root/filled.bin", "");
  dir_.Write("root/small.txt", "hello\n");
  StartHost(2);
  const ApiRow filled = RootRow("filled.bin");
  ASSERT_EQ(filled.size, 0);
  const std::string content = Pattern(64 * kMiB, 3);
  dir_.Write("root/filled.bin", content);

  SlowClient stalled(url_, DataOf(filled), host_->Token());
  EXPECT_TRUE(stalled.chunked()) << stalled.head();
  ASSERT_GE(stalled.Read(1000).size(), 1000u);
  WaitForIdle("root_driver");
  EXPECT_LT(TimeDownload(RootRow("small.txt"), "hello\n"), 1s);

  const std::string& raw = stalled.Read(SIZE_MAX);
  const std::optional<std::string> body = itest::Dechunk(raw);
  ASSERT_TRUE(body.has_value()) << "the transfer did not end whole";
  EXPECT_TRUE(*body == content) << "got " << body->size() << " bytes";
}

// Cancelled early, a 1 GiB row without a listed size frees its driver at once:
// the host reads no more of it than the window under way.
TEST_F(HostDownloadTest, ACancelledDownloadOfARowWithoutASizeFreesItsDriverAtOnce) {
  dir_.Write("root/huge.bin", "");
  dir_.Write("root/small.txt", "hello\n");
  StartHost(2);
  const ApiRow huge = RootRow("huge.bin");
  std::filesystem::resize_file(root_ + "/huge.bin", 1024 * kMiB);  // sparse: fast to read

  SlowClient client(url_, DataOf(huge), host_->Token());
  ASSERT_GE(client.Read(kMiB).size(), kMiB);
  client.Leave();
  EXPECT_LT(TimeDownload(RootRow("small.txt"), "hello\n"), 1s);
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
  ASSERT_GE(stalled.Read(1000).size(), 1000u);
  WaitForIdle("git_driver");
  EXPECT_LT(TimeDownload(itest::RowNamed(files, "added: small.txt"), "hello\n"), 1s);

  const std::optional<std::string> body = itest::Dechunk(stalled.Read(SIZE_MAX));
  ASSERT_TRUE(body.has_value()) << "the transfer did not end whole";
  EXPECT_TRUE(*body == big) << "got " << body->size() << " bytes";
}

}  // namespace
