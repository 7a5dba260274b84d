// The Git driver on repositories that would make git start programs, fetch,
// write or wait for ever: a partial clone whose missing objects a read would
// fetch through a transport of the repository's choosing, and named pipes
// where git reads its configuration, ignore rules or mailmap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/driver_process.h"
#include "tests/support/git_views.h"
#include "tests/support/proc_stat.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/wait.h"

namespace {

using git_driver::testing::TestRepo;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The remotes a partial clone's missing objects would be fetched from, each a
// promisor that git tries in turn when the one before fails, by a transport
// that starts a program of the repository's choosing: `marker` records that
// it ran; `passing` does too, then serves the fetch, which would write what
// it got under .git.
std::vector<std::vector<std::string>> Promisors(const std::string& origin,
                                                const std::string& marker,
                                                const std::string& passing,
                                                const std::string& filter) {
  std::vector<std::vector<std::string>> config = {
      {"remote.origin.url", "ext::" + marker + " %S"},
      {"protocol.ext.allow", "always"},
      {"remote.viafile.url", "file://" + origin},
      {"remote.viafile.uploadpack", passing},
      {"protocol.file.allow", "always"},
      {"remote.viassh.url", "ssh://127.0.0.1/nowhere"},
      {"core.sshCommand", marker},
      {"protocol.ssh.allow", "always"},
  };
  for (const std::string remote : {"viafile", "viassh"}) {
    config.push_back({"remote." + remote + ".promisor", "true"});
    config.push_back({"remote." + remote + ".partialclonefilter", filter});
  }
  return config;
}

TEST(GitUntrusted, PartialClonesAreWalkedWholeWithoutAFetchOrAWrite) {
  TestRepo repo;  // the origin
  const std::string ran = repo.root() + "/ran";
  const std::string marker = repo.root() + "/marker", passing = repo.root() + "/passing";
  std::ofstream(marker) << "#!/bin/sh\necho \"$0 $*\" >>'" << ran << "'\nexit 1\n";
  std::ofstream(passing) << "#!/bin/sh\necho \"$0 $*\" >>'" << ran
                         << "'\nexec git upload-pack \"$@\"\n";
  ::chmod(marker.c_str(), 0700);
  ::chmod(passing.c_str(), 0700);
  repo.Git({"config", "uploadpack.allowFilter", "true"});
  repo.Git({"config", "uploadpack.allowAnySHA1InWant", "true"});
  repo.Write("a.txt", "first a\n");
  repo.Write("dir/b.txt", "first b\n");
  repo.Commit("first");

  // Each filter leaves out what the commit after the clone brings: its blobs,
  // or its trees too, which every status-based view needs.
  int n = 0;
  for (const std::string filter : {"blob:none", "tree:0"}) {
    SCOPED_TRACE(filter);
    const std::string clone = repo.root() + "/clone" + std::to_string(n++);
    repo.GitIn(repo.root(), {"-c", "protocol.file.allow=always", "clone", "-q",
                             "--filter=" + filter, "file://" + repo.dir(), clone});
    repo.Write("a.txt", "second a " + std::to_string(n) + "\n");
    repo.Write("new.txt", "new " + std::to_string(n) + "\n");
    repo.Commit("second");
    repo.GitIn(clone, {"-c", "protocol.file.allow=always", "fetch", "-q", "origin"});
    repo.GitIn(clone, {"update-ref", "refs/heads/main", "refs/remotes/origin/main"});
    for (const auto& args : Promisors(repo.dir(), marker, passing, filter)) {
      std::vector<std::string> set = {"config"};
      set.insert(set.end(), args.begin(), args.end());
      repo.GitIn(clone, set);
    }
    ::unlink(ran.c_str());
    const auto before = itest::TreeSnapshot(clone + "/.git");

    // Every view, each opened on its own: one that fails leaves the rest to
    // be opened.
    itest::WalkedViews w;
    itest::WalkGitViews(clone, "repo", &w, {}, 2);
    for (const std::string view :
         {"commits", "committed", "uncommitted", "staged", "unstaged", "untracked", "conflicted"}) {
      itest::WalkGitViews(itest::GitState(clone, view), view, &w, {}, 1);
    }
    EXPECT_EQ(ReadAll(ran), "") << "a transport ran";
    EXPECT_EQ(itest::TreeSnapshot(clone + "/.git"), before) << "a file under .git changed";
    // The walk met the missing objects: a view that needs them is its error
    // row, a row whose bytes are missing its read error; no fetch reached a
    // transport.
    std::string failures;
    for (const auto& [key, error] : w.errors) failures.append(error).append("\n");
    for (const auto& [key, rows] : w.views) {
      if (rows.size() == 1 && rows[0].kind == "error") failures.append(rows[0].name).append("\n");
    }
    EXPECT_THAT(failures, HasSubstr("could not fetch "));
    EXPECT_THAT(failures, Not(HasSubstr("transport '")));
    EXPECT_EQ(w.views.count("commits / " + w.views["commits"][0].name), 1u);
  }
}

// A driver started on a view, its listing not read yet.
struct Started {
  std::string what;
  std::unique_ptr<itest::DriverProcess> p;
};

TEST(GitUntrusted, ANamedPipeWhereGitReadsFailsTheViewWithinItsTimeLimit) {
  TestRepo repo;
  repo.Write("a.txt", "a\n");
  repo.Commit("first");
  repo.Write("a.txt", "changed\n");
  TestRepo mailmap, included;
  mailmap.Commit("first");
  included.Commit("first");
  ::mkfifo((repo.dir() + "/.gitignore").c_str(), 0600);
  ::mkfifo((mailmap.dir() + "/.mailmap").c_str(), 0600);
  ::mkfifo((included.root() + "/config").c_str(), 0600);
  included.Git({"config", "include.path", included.root() + "/config"});

  const itest::DriverOptions opt{.cwd = "", .env = {{"QUORVANE_GIT_TIMEOUT", "1s"}}};
  // Started together, so that their waits overlap.
  std::vector<Started> started;
  const auto start = [&](const std::string& dir, std::string_view view) {
    Started s{dir + " " + std::string(view),
              std::make_unique<itest::DriverProcess>(
                  std::vector<std::string>{"--driver", "git_driver"}, opt)};
    EXPECT_EQ(s.p->Next().value(), itest::kDocumentRequest);
    s.p->SendDocument(itest::GitState(dir, view));
    started.push_back(std::move(s));
  };
  for (std::string_view view : {"uncommitted", "staged", "unstaged", "untracked", "conflicted"})
    start(repo.dir(), view);
  start(mailmap.dir(), "commits");
  start(mailmap.dir(), "repository");
  start(included.dir(), "repository");
  start(included.dir(), "committed");
  const auto began = std::chrono::steady_clock::now();
  // A view that never answers fails the test instead of hanging it: what
  // still runs at the deadline is killed.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    while (!done && std::chrono::steady_clock::now() - began < 2 * itest::kEventDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done) return;
    for (Started& s : started) {
      for (pid_t git : itest::ChildrenRunning(s.p->pid(), "")) ::kill(git, SIGKILL);
      ::kill(s.p->pid(), SIGKILL);
    }
  });
  for (Started& s : started) {
    auto listing = s.p->Next();
    if (!listing.ok()) {
      ADD_FAILURE() << s.what << ": " << listing.text();
      continue;
    }
    EXPECT_THAT(*listing, HasSubstr("did not end within QUORVANE_GIT_TIMEOUT=1s")) << s.what;
    EXPECT_THAT(*listing, HasSubstr(R"("kind":"error")")) << s.what;
    // The run was ended with every process it started, before the listing.
    // Only git is looked for: a driver built with the leak checker ends with
    // a helper process of that checker's own.
    EXPECT_THAT(itest::ChildrenRunning(s.p->pid(), std::string_view("\0--no-optional-locks\0", 21)),
                IsEmpty())
        << s.what;
  }
  // Each view waits out its own limit, and all of them wait together: a few
  // seconds on two busy cores under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - began, itest::kEventDeadline);
  done = true;
  watchdog.join();
}

}  // namespace
