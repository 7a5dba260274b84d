// A Git working tree browsed through the real host: the root's "git" row opens
// down to a staged file, whose download is the bytes of the index; a row
// whose read fails is a failed download; a partial clone browsed whole
// fetches nothing and writes nothing; a working-tree row whose folder is
// turned into a link out of the repository serves nothing from outside; a
// host stopped while a view waits on git leaves nothing running.
#include "tests/support/git_host.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/api_json.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/wait.h"
#include "util/text.h"

namespace {

using git_driver::testing::TestRepo;
using itest::HostOnRepo;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(GitHost, ExpandsAGitRowDownToAStagedFileAndDownloadsIt) {
  using namespace std::string_literals;
  const std::string indexBytes = "staged \x00\xff bytes\n"s;
  TestRepo repo;
  repo.Write("notes.txt", "committed\n");
  repo.Commit("first");
  repo.Write("notes.txt", indexBytes);
  repo.Git({"add", "notes.txt"});
  repo.Write("notes.txt", "working tree\n");

  HostOnRepo h(repo);
  ASSERT_EQ(h.repo.kind, "git");

  auto summary = h.Open(h.repo);
  EXPECT_EQ(itest::RowNamed(summary, "branch: main").kind, "kv");
  const itest::ApiRow stagedRow = itest::RowNamed(summary, "[staged changes]");
  ASSERT_EQ(stagedRow.kind, "git");

  auto staged = h.Open(stagedRow);
  ASSERT_TRUE(staged.has_value());
  ASSERT_EQ(staged->size(), 1u);
  const itest::ApiRow file = (*staged)[0];
  EXPECT_EQ(file.name, "modified: notes.txt");
  EXPECT_EQ(file.kind, "text");
  EXPECT_EQ(file.size, -1);

  auto data = itest::HttpGet(h.url, "/api/data?handle=" + file.handle + "&offset=0&length=-1");
  ASSERT_TRUE(data.ok()) << data.text();
  EXPECT_EQ(data->status, 200);
  EXPECT_EQ(data->body, indexBytes);
}

TEST(GitHost, ACommittedDownloadAcrossANewCommitIsWholeAndOld) {
  TestRepo repo;
  std::string old(6 << 20, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + (i / 4093) % 26);
  repo.Write("big.bin", old);
  const std::string first = repo.Commit("first");
  // A git that, once the first read of the file has ended, commits new bytes
  // of the same size: the rest of the download comes after that commit.
  const std::string wrapper = repo.root() + "/committing-git";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                            "git \"$@\"; status=$?\n"
                            "case \" $* \" in *\" show --no-textconv \"*)\n"
                            "  if mkdir '"
                         << repo.root() << "/committed' 2>/dev/null; then\n"
                         << "    tr a-z A-Z <'" << repo.dir() << "/big.bin' >'" << repo.root()
                         << "/new' && mv '" << repo.root() << "/new' '" << repo.dir()
                         << "/big.bin'\n"
                            "    git -C '"
                         << repo.dir()
                         << "' commit -q -a -m second\n"
                            "  fi;;\n"
                            "esac\n"
                            "exit $status\n";
  ::chmod(wrapper.c_str(), 0700);
  itest::HostOptions opt;
  opt.env["QUORVANE_GIT"] = wrapper;
  HostOnRepo h(repo, opt);

  auto summary = h.Open(h.repo);
  auto committed = h.Open(itest::RowNamed(summary, "[committed files at HEAD]"));
  const itest::ApiRow file = itest::RowNamed(committed, "big.bin");
  ASSERT_EQ(file.size, static_cast<int64_t>(old.size()));
  auto data = itest::HttpGet(h.url, "/api/data?handle=" + file.handle + "&offset=0&length=-1");
  ASSERT_TRUE(data.ok()) << data.text();
  EXPECT_EQ(data->status, 200);
  EXPECT_EQ(data->body.size(), old.size());
  EXPECT_TRUE(data->body == old) << "the download is not the file as it was listed";
  EXPECT_NE(repo.Head(), first) << "no commit landed during the download";
}

// Stages lost.txt, then deletes its object; the object's id, or empty.
std::string StageLostFile(TestRepo& repo) {
  repo.Write("lost.txt", "staged, then its object lost\n");
  repo.Git({"add", "lost.txt"});
  const std::string lost(util::TrimSpace(repo.Git({"rev-parse", ":0:lost.txt"})));
  const std::string path = repo.dir() + "/.git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2);
  return ::unlink(path.c_str()) == 0 ? lost : "";
}

TEST(GitHost, AReadThatFailsIsAFailedDownloadWithItsReason) {
  TestRepo repo;
  repo.Write("large.txt", std::string(5000, 'l'));
  repo.Commit("first");
  const std::string lost = StageLostFile(repo);
  ASSERT_FALSE(lost.empty());
  repo.Init(repo.dir() + "/nested");  // untracked, a directory

  itest::HostOptions opt;
  opt.env["QUORVANE_GIT_MAX_OUTPUT_BYTES"] = "4096";
  HostOnRepo h(repo, opt);
  auto summary = h.Open(h.repo);
  const struct {
    std::string section, row, error;
  } cases[] = {
      {"[committed files at HEAD]", "large.txt",
       " produced 5000 stdout bytes while reading repository " + repo.dir() +
           ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=4096"},
      {"[staged changes]", "added: lost.txt",
       "cannot read object " + lost + " from repository " + repo.dir() + ": the object is missing"},
      {"[untracked files]", "untracked: nested/",
       "cannot read working-tree path \"nested/\" from repository " + repo.dir() +
           ": expected a regular file or symbolic link, got mode d"},
  };
  for (const auto& c : cases) {
    auto rows = h.Open(itest::RowNamed(summary, c.section));
    const itest::ApiRow row = itest::RowNamed(rows, c.row);
    ASSERT_FALSE(row.handle.empty()) << c.row;
    auto data = itest::HttpGet(h.url, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    ASSERT_TRUE(data.ok()) << data.text();
    EXPECT_EQ(data->status, 500) << c.row << ": " << data->body;
    EXPECT_THAT(data->body, HasSubstr(c.error)) << c.row;
  }
}

using itest::ExpectMissing;

TEST(GitHost, APartialCloneBrowsedWholeFetchesAndWritesNothing) {
  TestRepo repo;
  repo.Write("a.txt", "a\n");
  repo.Commit("first");
  const std::string lost = StageLostFile(repo);
  ASSERT_FALSE(lost.empty());
  // Made a partial clone by hand: a read of the lost object would fetch it
  // from origin, and that fetch would first write the filter it was not given.
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"core.repositoryformatversion", "1"},
           {"extensions.partialclone", "origin"},
           {"remote.origin.promisor", "true"},
           {"remote.origin.url", "https://example.invalid/repo.git"}}) {
    repo.Git({"config", key, value});
  }
  const auto before = itest::TreeSnapshot(repo.dir());
  // A git that does not read GIT_NO_LAZY_FETCH, as those before 2.39.4 do not:
  // its fetch starts, and must end before it writes.
  const std::string olderGit = repo.root() + "/older-git";
  std::ofstream(olderGit) << "#!/bin/sh\nunset GIT_NO_LAZY_FETCH\nexec git \"$@\"\n";
  ::chmod(olderGit.c_str(), 0700);

  for (const std::string& git : {std::string("git"), olderGit}) {
    SCOPED_TRACE(git);
    itest::HostOptions opt;
    opt.env["QUORVANE_GIT"] = git;
    HostOnRepo h(repo, opt);
    itest::Browsed browsed;
    itest::Browse(h, h.repo, "repo", &browsed);
    std::map<std::string, itest::HttpReply>& downloads = browsed.downloads;
    EXPECT_EQ(itest::TreeSnapshot(repo.dir()), before);
    // The staged row reads the object; every other row is served as usual (the
    // uncommitted view serves the working tree's copy).
    const std::string staged = "repo / [staged changes] / added: lost.txt";
    ASSERT_EQ(downloads.count(staged), 1u);
    ExpectMissing(downloads[staged], lost, repo.dir());
    downloads.erase(staged);
    EXPECT_EQ(downloads.size(), 3u);
    for (const auto& [key, r] : downloads) EXPECT_EQ(r.status, 200) << key << ": " << r.body;
  }
}

TEST(GitHost, ABloblessClonesOldestCommitFetchesAndWritesNothing) {
  TestRepo origin;
  origin.Write("a.txt", "first a\n");
  origin.Write("dir/b.txt", "first b\n");
  const std::string first = origin.Commit("first");
  const std::string blobs[] = {
      std::string(util::TrimSpace(origin.Git({"rev-parse", "HEAD:a.txt"}))),
      std::string(util::TrimSpace(origin.Git({"rev-parse", "HEAD:dir/b.txt"})))};
  origin.Write("a.txt", "second a\n");
  origin.Write("dir/b.txt", "second b\n");
  origin.Commit("second");
  TestRepo repo(false);
  repo.CloneOf(origin, "blob:none");
  const auto before = itest::TreeSnapshot(repo.dir());

  HostOnRepo h(repo);
  auto summary = h.Open(h.repo);
  auto commits = h.Open(itest::RowNamed(summary, "[commits]"));
  ASSERT_TRUE(commits.has_value());
  ASSERT_EQ(commits->size(), 2u);
  auto oldest = h.Open(commits->back());
  const struct {
    std::string row, blob;
  } cases[] = {{"added: a.txt", blobs[0]}, {"added: dir/b.txt", blobs[1]}};
  for (const auto& c : cases) {
    const itest::ApiRow row = itest::RowNamed(oldest, c.row);
    ASSERT_FALSE(row.handle.empty()) << c.row;
    auto data = itest::HttpGet(h.url, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    ASSERT_TRUE(data.ok()) << data.text();
    ExpectMissing(*data, c.blob, repo.dir());
  }
  EXPECT_EQ(itest::TreeSnapshot(repo.dir()), before);
  EXPECT_THAT(commits->back().name, HasSubstr(first.substr(0, 7)));
}

TEST(GitHost, AFolderFlippingToALinkOutsideNeverServesTheOutside) {
  TestRepo repo;
  repo.Write("d/secret.txt", "inside\n");  // a folder while listed
  repo.Write("inside/secret.txt", "inside\n");
  repo.Write("../outside/secret.txt", "OUTSIDE\n");
  HostOnRepo h(repo);
  auto summary = h.Open(h.repo);
  auto untracked = h.Open(itest::RowNamed(summary, "[untracked files]"));
  const itest::ApiRow row = itest::RowNamed(untracked, "untracked: d/secret.txt");
  ASSERT_FALSE(row.handle.empty());

  // Then a link renamed over it, now to a folder inside, now to one outside.
  const std::string at = repo.dir() + "/d", tmp = repo.dir() + "/.d";
  ASSERT_EQ(::unlink((at + "/secret.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(at.c_str()), 0);
  ASSERT_EQ(::symlink("inside", at.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::string targets[] = {repo.root() + "/outside", "inside"};
    for (int i = 0; !stop; ++i) {
      ::symlink(targets[i % 2].c_str(), tmp.c_str());
      ::rename(tmp.c_str(), at.c_str());
    }
  });
  itest::HttpCall call;
  call.target = "/api/data?handle=" + row.handle + "&offset=0&length=-1";
  auto connection = std::make_unique<itest::HttpConnection>(h.url);
  int served = 0, refused = 0;
  std::map<std::string, int> unexpected;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
       std::chrono::steady_clock::now() < end;) {
    auto r = connection->Do(call);
    if (!r.ok()) {
      ++unexpected[r.text()];
      connection = std::make_unique<itest::HttpConnection>(h.url);
    } else if (r->status == 200 && r->body == "inside\n") {
      ++served;
    } else if (r->status == 500 &&
               r->body.find(": parent directory resolves to " + repo.root() +
                            "/outside outside repository ") != std::string::npos) {
      ++refused;
    } else {
      ++unexpected[std::to_string(r->status) + " " + r->body];
    }
  }
  stop = true;
  flipper.join();
  EXPECT_THAT(unexpected, IsEmpty());
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

TEST(GitHost, FoldersReachedThroughLongChainsOfLinksListAndDownload) {
  // Tracked folders turned into links 480 folders down, into a chain of 38
  // links there, each going 20 folders further down, 780 times back up one
  // and into a sibling, and up again to the next. The walk's opens for each
  // step are counted beside its code; here the rows come through the real
  // host, and the deadlines only stop a walk that hangs. The whole test takes
  // 11 to 31 s on two busy cores under the sanitizers.
  constexpr int kRows = 20, kBase = 480, kLinks = 38, kDown = 20, kSideways = 780;
  TestRepo repo;
  for (int j = 0; j < kRows; ++j) repo.Write("t" + std::to_string(j) + "/f", "file\n");
  repo.Commit("folders");
  auto repeat = [](std::string_view s, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += s;
    return out;
  };
  const std::string base = "b/" + repeat("a/", kBase - 1);
  repo.FolderChain("b", "a", kBase - 1);
  for (int i = 0; i < kLinks; ++i) {
    const std::string folders = "d" + std::to_string(i) + "/";
    repo.FolderChain(base + folders, "a", kDown - 1);
    const std::string sibling =
        fmt::format("{}/{}{}{}x", repo.dir(), base, folders, repeat("a/", kDown - 2));
    ASSERT_EQ(::mkdir(sibling.c_str(), 0700), 0);
    const std::string next = i + 1 == kLinks ? "end" : fmt::format("l{}", i + 1);
    repo.Symlink(fmt::format("{}{}{}{}{}", folders, repeat("a/", kDown - 1),
                             repeat("../x/", kSideways), repeat("../", kDown), next),
                 fmt::format("{}l{}", base, i));
  }
  for (int j = 0; j < kRows; ++j) {
    const std::string t = "t" + std::to_string(j);
    repo.Write(fmt::format("{}end/{}/f", base, t), "file\n");
    ASSERT_EQ(::unlink(fmt::format("{}/{}/f", repo.dir(), t).c_str()), 0);
    ASSERT_EQ(::rmdir(fmt::format("{}/{}", repo.dir(), t).c_str()), 0);
    repo.Symlink(fmt::format("{}l0/{}", base, t), t);
  }

  HostOnRepo h(repo);
  const std::string port = h.url.substr(h.url.rfind(':') + 1);
  auto request = [&](std::string_view method, std::string_view target, std::string_view body) {
    return fmt::format(
        "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nConnection: "
        "close\r\nContent-Length: {}\r\n\r\n{}",
        method, target, port, h.host.Token(), body.size(), body);
  };
  auto bodyOf = [](const itest::RawReply& r) { return r.text.substr(r.text.find("\r\n\r\n") + 4); };
  auto summary = h.Open(h.repo);
  const itest::ApiRow unstagedRow = itest::RowNamed(summary, "[unstaged changes]");
  ASSERT_FALSE(unstagedRow.handle.empty());

  const itest::RawReply view =
      itest::RawRequest(port,
                        request("POST", "/api/autoLoad",
                                R"({"handle":")" + unstagedRow.handle + R"(","kind":"git"})"),
                        std::chrono::minutes(3));
  ASSERT_THAT(view.text, ::testing::StartsWith("HTTP/1.1 200 ")) << view.seconds << " s";
  auto rows = itest::RowsOf(bodyOf(view));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), static_cast<size_t>(kRows));
  const itest::ApiRow row = itest::RowNamed(rows, "deleted: t7/f");
  EXPECT_EQ(row.size, 5);
  ASSERT_FALSE(row.handle.empty());

  const itest::RawReply data = itest::RawRequest(
      port, request("GET", "/api/data?handle=" + row.handle + "&offset=0&length=-1", ""),
      itest::kEventDeadline);
  ASSERT_THAT(data.text, ::testing::StartsWith("HTTP/1.1 200 ")) << data.seconds << " s";
  EXPECT_EQ(bodyOf(data), "file\n");
}

TEST(GitHost, AStoppedHostLeavesNoDriverOrGitOfAViewThatHangs) {
  TestRepo repo;
  repo.Commit("first");
  // Every git run reads this configuration, and waits for a writer for ever.
  ::mkfifo((repo.root() + "/config").c_str(), 0600);
  repo.Git({"config", "include.path", repo.root() + "/config"});
  HostOnRepo h(repo);
  ASSERT_EQ(h.repo.kind, "git");
  std::thread opener([&] {
    (void)itest::HttpPost(h.url, "/api/autoLoad",
                          R"({"handle":")" + h.repo.handle + R"(","kind":"git"})");
  });
  std::vector<pid_t> driver, git;
  EXPECT_TRUE(itest::WaitUntil(
      [&] {
        // Whole arguments: the root driver's holds the temporary directory's name.
        driver =
            itest::ChildrenRunning(h.host.pid(), std::string_view("--driver\0git_driver\0", 20));
        if (driver.size() == 1) git = itest::ChildrenRunning(driver[0], "rev-parse");
        return git.size() == 1;
      },
      itest::kEventDeadline, "the view to wait on git"));
  ASSERT_EQ(::kill(h.host.pid(), SIGTERM), 0);
  h.host.Wait();
  opener.join();
  std::vector<pid_t> left = driver;
  left.insert(left.end(), git.begin(), git.end());
  EXPECT_TRUE(itest::WaitUntil(
      [&] {
        for (pid_t pid : left) {
          if (!itest::ProcessEnded(pid)) return false;
        }
        return true;
      },
      std::chrono::seconds(10), "the driver and its git to end"));
  for (pid_t pid : left) {
    if (!itest::ProcessEnded(pid)) ::kill(pid, SIGKILL);  // left by a host that fails this test
  }
}

}  // namespace
