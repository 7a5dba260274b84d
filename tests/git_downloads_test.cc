// Git file rows downloaded a window at a time, as the host reads them: every
// byte of one download from one version of the row, and the row read from
// git once per download, whatever changes in the repository meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "drivers/driverlib/files.h"
#include "drivers/git_driver/test_repo.h"
#include "tests/support/driver_process.h"
#include "tests/support/git_views.h"
#include "util/text.h"

namespace {

using git_driver::testing::TestRepo;
using itest::DriverProcess;
using ::testing::HasSubstr;

// Bytes that differ at every place between two versions of one size.
std::string Version(char tag, size_t n) {
  std::string s(n, tag);
  for (size_t i = 0; i < n; i += 100) s[i] = static_cast<char>('0' + (i / 100) % 10);
  return s;
}

constexpr size_t kSize = 300000;
constexpr int64_t kWindow = 65536;

// A `git` that writes each run's subcommand to a log, then runs the real one.
class CountingGit {
 public:
  explicit CountingGit(const TestRepo& repo)
      : path_(repo.root() + "/counting-git"), log_(repo.root() + "/runs") {
    // The subcommand is the argument after "-C" and the repository.
    std::ofstream(path_) << "#!/bin/sh\n"
                            "seen=0\n"
                            "for a in \"$@\"; do\n"
                            "  if [ $seen = 2 ]; then echo \"$a\" >>'"
                         << log_
                         << "'; break; fi\n"
                            "  if [ $seen = 1 ]; then seen=2; fi\n"
                            "  if [ $seen = 0 ] && [ \"$a\" = -C ]; then seen=1; fi\n"
                            "done\n"
                            "exec git \"$@\"\n";
    ::chmod(path_.c_str(), 0700);
  }
  itest::DriverOptions Options() const { return {.cwd = "", .env = {{"QUORVANE_GIT", path_}}}; }
  // The subcommands run since the last call.
  std::string Runs() {
    std::ifstream in(log_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

 private:
  std::string path_, log_;
  size_t seen_ = 0;
};

// The rest of a download begun with `first`: every later window names its version.
std::string RestOf(DriverProcess& p, std::string_view row, const DriverProcess::Reply& first) {
  std::string bytes = first.bytes;
  while (bytes.size() < kSize) {
    auto next = p.RangeReply(row, static_cast<int64_t>(bytes.size()), kWindow, first.version);
    EXPECT_TRUE(next.ok() && next->error.empty() && !next->bytes.empty())
        << (next.ok() ? next->error : next.text());
    if (!next.ok() || next->bytes.empty()) break;
    EXPECT_EQ(next->version, first.version);
    bytes += next->bytes;
  }
  return bytes;
}

TEST(GitDownloads, ACommittedRowStaysOnItsListedBlobAndIsReadOnce) {
  TestRepo repo;
  CountingGit git(repo);
  const std::string old = Version('o', kSize);
  repo.Write("big.txt", old);
  const std::string first = repo.Commit("first");
  const std::string blob(util::TrimSpace(repo.Git({"rev-parse", "HEAD:big.txt"})));
  const struct {
    std::string view, revision, row;
  } cases[] = {
      {"committed", "", "big.txt"},
      {"commit", first, "added: big.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    itest::OpenedView o =
        itest::OpenGitView(itest::GitState(repo.dir(), c.view, c.revision), git.Options());
    (void)git.Runs();
    auto window = o.p->RangeReply(c.row, 0, kWindow);
    ASSERT_TRUE(window.ok()) << window.text();
    EXPECT_EQ(window->version, blob);
    // A commit lands while the download goes on.
    repo.Write("big.txt", Version(static_cast<char>('a' + n++), kSize));
    repo.Commit("second");
    EXPECT_EQ(RestOf(*o.p, c.row, *window), old);
    EXPECT_EQ(git.Runs(), "show\n");
    // Every later download of the row too: it is the blob the listing named.
    EXPECT_EQ(o.p->Range(c.row).value(), old);
    // No other version of the row exists.
    auto other = o.p->RangeReply(c.row, 0, kWindow, first);
    EXPECT_EQ(other->bytes, "");
    EXPECT_THAT(other->error, HasSubstr("expected the version " + blob + " its listing named"));
  }
}

TEST(GitDownloads, AStagedRowStaysOnTheBlobItsFirstWindowRead) {
  TestRepo repo;
  CountingGit git(repo);
  repo.Write("other.txt", "other\n");
  repo.Commit("first");
  const std::string v1 = Version('1', kSize), v2 = Version('2', kSize);
  repo.Write("big.txt", v1);
  repo.Git({"add", "big.txt", "other.txt"});
  itest::OpenedView o = itest::OpenGitView(itest::GitState(repo.dir(), "staged"), git.Options());
  (void)git.Runs();

  auto first = o.p->RangeReply("added: big.txt", 0, kWindow);
  ASSERT_TRUE(first.ok()) << first.text();
  const std::string id1(util::TrimSpace(repo.Git({"rev-parse", ":0:big.txt"})));
  EXPECT_EQ(first->version, id1);
  // Staged again while the download goes on.
  repo.Write("big.txt", v2);
  repo.Git({"add", "big.txt"});
  EXPECT_EQ(RestOf(*o.p, "added: big.txt", *first), v1);
  EXPECT_EQ(git.Runs(), "rev-parse\nshow\n");  // the index looked up once, the blob read once

  // A new download reads what the index holds now.
  auto again = o.p->RangeReply("added: big.txt", 0, -1);
  EXPECT_EQ(again->bytes, v2);
  EXPECT_NE(again->version, id1);
  // The first version is still served when named, read again once it is no
  // longer the one kept.
  EXPECT_EQ(o.p->RangeReply("added: big.txt", 5, 3, id1)->bytes, v1.substr(5, 3));
  // A blob that git does not hold ends the download.
  auto gone = o.p->RangeReply("added: big.txt", kWindow, kWindow, std::string(40, 'e'));
  EXPECT_EQ(gone->bytes, "");
  EXPECT_THAT(gone->error, HasSubstr("cannot read object " + std::string(40, 'e') +
                                     " from repository " + repo.dir() + ": the object is missing"));
}

TEST(GitDownloads, AWorkingTreeRowIsTheFileItsFirstWindowRead) {
  TestRepo repo;
  repo.Commit("first");
  const std::string v1 = Version('1', kSize), v2 = Version('2', kSize);
  repo.Write("big.txt", v1);
  repo.Write("small.txt", "small\n");
  itest::OpenedView o = itest::OpenGitView(itest::GitState(repo.dir(), "untracked"));

  auto first = o.p->RangeReply("untracked: big.txt", 0, kWindow);
  ASSERT_TRUE(first.ok()) << first.text();
  struct stat st;
  ASSERT_EQ(::stat((repo.dir() + "/big.txt").c_str(), &st), 0);
  EXPECT_EQ(first->version, driverlib::FileVersion(st));
  // Rewritten in place while the download goes on: the rest comes from what
  // the first window read.
  repo.Write("big.txt", v2);
  EXPECT_EQ(RestOf(*o.p, "untracked: big.txt", *first), v1);
  // Once another row was read, the file is read again, and it is no longer
  // that version: the download ends.
  EXPECT_EQ(o.p->Range("untracked: small.txt").value(), "small\n");
  auto late = o.p->RangeReply("untracked: big.txt", kWindow, kWindow, first->version);
  EXPECT_EQ(late->bytes, "");
  EXPECT_THAT(late->error, HasSubstr("expected the version " + first->version +
                                     " its download began with, got "));
  // A new download reads the file as it is.
  auto again = o.p->RangeReply("untracked: big.txt");
  EXPECT_EQ(again->bytes, v2);
  EXPECT_NE(again->version, first->version);
}

}  // namespace
