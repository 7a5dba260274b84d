/*
 * Tests for safeWorkingPath, WorkingPaths, readWorkingFile and readSource, run against real
 * repositories, links, folders and pipes that TestRepo builds in a temporary root. Most tests walk
 * a table of cases and compare one string per case: the value when the call succeeds, or else its
 * full error text. A success where an error was wanted therefore shows up as a mismatch too. Two
 * tests run a second thread that renames entries over the path being read, and they check that
 * only the allowed outcomes ever appear. The byte limit is set per config, so size refusals can be
 * provoked with a few bytes.
 */
#include "drivers/git_driver/serving.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "drivers/driverlib/files.h"
#include "drivers/git_driver/test_repo.h"
#include "util/process.h"
#include "util/text.h"

namespace git_driver {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::TestRepo;

// Uses the real git found on PATH; `maxOutput` lowers the byte limit, as the working-file tests do
// with 10 and 100.
gitConfig ConfigFor(const std::string& dir, int64_t maxOutput = defaultGitMaxOutputBytes) {
  return gitConfig{dir, process::LookPath("git").value(), defaultGitMaxResults, maxOutput};
}

TEST(SafeWorkingPath, KeepsReadsInsideTheRepository) {
  TestRepo repo;
  const std::string& d = repo.dir();
  repo.Write("dir/a.txt", "a");
  ::mkdir((repo.root() + "/outside").c_str(), 0700);
  // "escape" points at a folder beside the repository, so anything reached through it as a parent
  // lies outside.
  repo.Symlink(repo.root() + "/outside", "escape");
  repo.Symlink("dir", "inner");
  ::symlink(d.c_str(), (repo.root() + "/alias").c_str());
  // Links whose text leaves the repository and comes back, or seems to stay.
  repo.Symlink("../repo/dir", "up");
  // The text passes through "alias", a link at the root back to the repository, so it leaves the
  // repository lexically but resolves inside it.
  repo.Symlink(repo.root() + "/alias/dir", "via-alias");
  // This resolves to the parent of root/outside, which is the root itself, so "above/x" has a
  // parent outside the repository.
  repo.Symlink("escape/..", "above");
  // A link to itself: realpath fails with too many levels of links, and the test expects that
  // exact message.
  repo.Symlink("loop", "loop");

  // An empty path or "." cleans to the repository itself, whose parent is the root, so both are
  // refused as outside rather than served.
  const struct {
    std::string repository, path, want;  // want: the full path, or the error
  } cases[] = {
      {d, "dir/a.txt", d + "/dir/a.txt"},
      {d, "dir/../dir/./a.txt", d + "/dir/a.txt"},
      {d, "inner/a.txt", d + "/inner/a.txt"},  // a link among the parents that stays inside
      {d, "escape", d + "/escape"},            // the last element is never resolved
      {d, "dir/missing.txt", d + "/dir/missing.txt"},
      {repo.root() + "/alias", "dir/a.txt",
       repo.root() + "/alias/dir/a.txt"},  // a linked repository
      {d, "up/a.txt", d + "/up/a.txt"},
      {d, "via-alias/a.txt", d + "/via-alias/a.txt"},
      {d, "above/x",
       "cannot read working-tree file \"above/x\" from repository " + d +
           ": parent directory resolves to " + repo.root() + " outside repository " + d},
      {d, "loop/x",
       "cannot read working-tree file \"loop/x\" from repository " + d +
           ": cannot resolve parent directory " + d + "/loop: realpath " + d +
           "/loop: too many levels of symbolic links"},
      {d, "dir/a.txt/x",
       "cannot read working-tree file \"dir/a.txt/x\" from repository " + d +
           ": cannot resolve parent directory " + d + "/dir/a.txt: realpath " + d +
           "/dir/a.txt: not a directory"},
      {d, "../outside/x",
       "cannot read working-tree file \"../outside/x\" from repository " + d +
           ": the lexical path " + repo.root() + "/outside/x is outside the repository"},
      {d, "",
       "cannot read working-tree file \"\" from repository " + d +
           ": parent directory resolves to " + repo.root() + " outside repository " + d},
      {d, ".",
       "cannot read working-tree file \".\" from repository " + d +
           ": parent directory resolves to " + repo.root() + " outside repository " + d},
      {d, "escape/x",
       "cannot read working-tree file \"escape/x\" from repository " + d +
           ": parent directory resolves to " + repo.root() + "/outside outside repository " + d},
      {d, "nodir/x",
       "cannot read working-tree file \"nodir/x\" from repository " + d +
           ": cannot resolve parent directory " + d + "/nodir: realpath " + d +
           "/nodir: no such file or directory"},
      {repo.root() + "/gone", "x",
       "cannot read working-tree file \"x\" from repository " + repo.root() +
           "/gone: cannot resolve the repository path: realpath " + repo.root() +
           "/gone: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = safeWorkingPath(c.repository, c.path);
    EXPECT_EQ(r.ok() ? *r : r.text(), c.want) << c.path;
  }
}

TEST(SafeWorkingPath, AWalkEndsWhereTheKernelsWould) {
  TestRepo repo;
  const std::string& d = repo.dir();
  repo.Write("dir/a.txt", "a");
  // k0 -> k1 -> ... -> k40 -> dir: 40 links from k1, 41 from k0.
  for (int i = 0; i <= 40; ++i) {
    // k40 points at dir, so k1 reaches dir after exactly 40 links and is served, while k0 needs 41
    // and must fail with the kernel's own "too many levels" error.
    repo.Symlink(i == 40 ? "dir" : "k" + std::to_string(i + 1), "k" + std::to_string(i));
  }
  // Folders deeper than PATH_MAX from the root, and links down into them whose
  // texts are each shorter.
  const std::string n = "nnnnnnnnn";
  // Each element is 9 characters plus a slash: down(300) is 2999 characters and down(410) is 4099,
  // which is already longer than PATH_MAX on its own.
  auto down = [&](int count) {
    std::string p;
    for (int i = 0; i < count; ++i) p += (i == 0 ? "" : "/") + n;
    return p;
  };
  repo.FolderChain("deep", n, 420);
  repo.Symlink("deep/" + down(300), "far");
  // "on" sits 300 folders down and points 110 further. Each link text is short, but the resolved
  // far/on has 410 elements below deep and is too long to name, so it fails with "file name too
  // long".
  repo.Symlink(down(110), "deep/" + down(300) + "/on");
  const std::string given = "deep/" + down(410) + "/x";

  auto unresolved = [&](const std::string& path, const std::string& parent, std::string_view why) {
    return "cannot read working-tree file \"" + path + "\" from repository " + d +
           ": cannot resolve parent directory " + d + "/" + parent + ": realpath " + d + "/" +
           parent + ": " + std::string(why);
  };
  const struct {
    std::string path, want;  // want: the full path, or the error
  } cases[] = {
      {"k1/a.txt", d + "/k1/a.txt"},
      {"k0/a.txt", unresolved("k0/a.txt", "k0", "too many levels of symbolic links")},
      {"far/x", d + "/far/x"},
      {"far/on/x", unresolved("far/on/x", "far/on", "file name too long")},
      {given, unresolved(given, paths::Dir(given), "file name too long")},
  };
  for (const auto& c : cases) {
    auto r = safeWorkingPath(d, c.path);
    EXPECT_EQ(r.ok() ? *r : r.text(), c.want) << c.path.substr(0, 20);
  }
  // Cut in two, so that each part can be removed by its path.
  EXPECT_EQ(::rename((d + "/deep/" + down(200)).c_str(), (repo.root() + "/cut").c_str()), 0);
}

TEST(SafeWorkingPath, ADeepWalkHoldsOnlyAFewDescriptors) {
  // Drivers run with the user's own open-file limit, often 1024 or less: a
  // walk that held a descriptor for each folder down would run out of them.
  TestRepo repo;
  const std::string& d = repo.dir();
  constexpr int kDepth = 600;
  repo.FolderChain("deep", "n", kDepth);
  std::string text = "deep";
  for (int i = 0; i < kDepth; ++i) text += "/n";
  for (int i = 1; i < kDepth; ++i) text += "/..";
  // The text names 600 folders down and 599 ".." back up, so resolving it visits every folder yet
  // ends at deep/n.
  repo.Symlink(text, "up");  // down every folder and back to deep/n

  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  // Counts the descriptors open now, so the limit below leaves only 16 spare. A walk keeping one
  // per folder (600) would fail on open.
  const auto open = std::distance(std::filesystem::directory_iterator("/dev/fd"), {});
  struct rlimit low = was;
  low.rlim_cur = static_cast<rlim_t>(open) + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = safeWorkingPath(d, "up/x");
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_EQ(r.ok() ? *r : r.text(), d + "/up/x");
}

TEST(SafeWorkingPath, AWalkOpensAtMostOneFolderForEachStep) {
  // Chains of links going down and many times back up one folder and into a
  // sibling: a walk that opened every folder again from the repository after
  // a ".." made a number of opens that grows with the depth times the steps.
  TestRepo repo;
  const std::string& d = repo.dir();
  // 500 sideways moves are split evenly over 20 links, giving 25 repetitions of "x/../" in each
  // link text.
  constexpr int kDepth = 200, kSideways = 500, kLinks = 20;
  auto repeat = [](std::string_view s, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += s;
    return out;
  };
  repo.FolderChain("deep", "n", kDepth);
  const std::string bottom = "deep" + repeat("/n", kDepth - 1);  // holds n and x
  ASSERT_EQ(::mkdir((d + "/" + bottom + "/x").c_str(), 0700), 0);
  // c0 -> x/../x/.../c1 -> ... -> x, all in the bottom folder.
  for (int i = 0; i < kLinks; ++i) {
    const std::string next = i + 1 == kLinks ? "x" : "c" + std::to_string(i + 1);
    // Each c_i lives in the bottom folder and steps into x and back 25 times before naming the
    // next link. The last link names x itself, so the whole chain stays at the bottom.
    repo.Symlink(repeat("x/../", kSideways / kLinks) + next, bottom + "/c" + std::to_string(i));
  }
  // From the top, the text goes down to bottom/n and then 500 times up to bottom and into x.
  repo.Symlink(bottom + "/n" + repeat("/../x", kSideways), "sideways");

  // Counts the elements a walk steps through. Empty elements and "." are skipped, while ".."
  // counts; for example, steps("a/./b/..") is 3.
  auto steps = [](std::string_view p) {
    int n = 0;
    for (size_t start = 0; start <= p.size();) {
      const size_t end = std::min(p.find('/', start), p.size());
      if (end > start && p.substr(start, end - start) != ".") ++n;
      start = end + 1;
    }
    return n;
  };
  const struct {
    std::string what, path;
    int steps;  // of the path's parent and of every link text it walks
  } cases[] = {
      {"one link, sideways at the bottom", "sideways/f",
       1 + steps(bottom + "/n" + repeat("/../x", kSideways))},
      {"a chain of links, each sideways and on to the next", bottom + "/c0/f",
       steps(bottom + "/c0") + kLinks * (2 * (kSideways / kLinks) + 1)},
  };
  for (const auto& c : cases) {
    // A fresh walk for each case, so neither the open count nor the cached parent carries over
    // from the case before.
    WorkingPaths walk(d);
    auto r = walk.Check(c.path);
    EXPECT_EQ(r.ok() ? *r : r.text(), d + "/" + c.path) << c.what;
    // The lower bound proves that the walk really went down the 200 folders instead of taking a
    // shortcut that skipped the opens.
    EXPECT_GE(walk.FoldersOpened(), kDepth) << c.what;
    EXPECT_LE(walk.FoldersOpened(), c.steps) << c.what;
  }
}

TEST(ReadWorkingFile, RegularFilesLinksAndEverythingElse) {
  TestRepo repo;
  const std::string& d = repo.dir();
  repo.Write("exact.bin", std::string(10, 'x'));
  repo.Write("big.bin", std::string(11, 'x'));
  repo.Write("empty", "");
  repo.Symlink("/nowhere/at/all", "dangling");
  repo.Symlink("exact.bin", "link");
  ::mkdir((d + "/sub").c_str(), 0700);
  ::mkfifo((d + "/pipe").c_str(), 0600);  // nobody writes: opening it for reading would block
  // A limit of 10 bytes: exact.bin fits it exactly and big.bin is one byte over.
  const gitConfig cfg = ConfigFor(d, 10);

  const struct {
    std::string path, want;
  } cases[] = {
      {"exact.bin", std::string(10, 'x')},
      {"empty", ""},
      {"big.bin", "cannot read working-tree file \"big.bin\" from repository " + d +
                      ": file size 11 exceeds QUORVANE_GIT_MAX_OUTPUT_BYTES=10"},
      {"dangling", "/nowhere/at/all"},
      {"link", "exact.bin"},
      {"sub", "cannot read working-tree path \"sub\" from repository " + d +
                  ": expected a regular file or symbolic link, got mode drwx------"},
      {"pipe", "cannot read working-tree path \"pipe\" from repository " + d +
                   ": expected a regular file or symbolic link, got mode prw-------"},
      {"missing.txt", "cannot read working-tree file \"missing.txt\" from repository " + d +
                          ": expected the path to exist, got: lstat " + d +
                          "/missing.txt: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = readWorkingFile(cfg, c.path);
    EXPECT_EQ(r.ok() ? std::string(r->bytes.view()) : r.text(), c.want) << c.path;
  }
}

#ifdef __linux__
TEST(ReadWorkingFile, AFileThatGrowsPastItsSizeStopsAtTheLimit) {
  // Files of /proc report size 0 and then give more: what was examined is not
  // what is read.
  const gitConfig cfg = ConfigFor("/proc/self", 100);
  // /proc/self/status reports size 0 yet yields more than 100 bytes, so only a limit enforced
  // while reading can refuse it; with 1 MiB it is served.
  auto r = readWorkingFile(cfg, "status");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(
      r.text(),
      StartsWith(
          "cannot read working-tree file \"status\" from repository /proc/self: file size "));
  EXPECT_THAT(r.text(), HasSubstr(" exceeds QUORVANE_GIT_MAX_OUTPUT_BYTES=100"));
  EXPECT_TRUE(readWorkingFile(ConfigFor("/proc/self", 1 << 20), "status").ok());
}
#endif

TEST(ReadWorkingFile, AnEntrySwappedAfterTheCheckIsNeverFollowedNorWaitedFor) {
  TestRepo repo;
  // The secret lies outside the repository; the returned full path becomes the swapped-in link's
  // text.
  const std::string target = repo.Write("../secret.txt", "SECRET");
  const std::string path = repo.dir() + "/swapped";
  repo.Write("swapped", "plain");
  std::atomic<bool> stop{false};
  // Cycles the entry between a regular file, a link out of the repository and a fifo, each renamed
  // over "swapped" at once, so a read may meet any of them between its check and its open.
  std::thread swapper([&] {
    const std::string tmp = repo.dir() + "/.tmp";
    for (int i = 0; !stop; ++i) {
      ::unlink(tmp.c_str());
      switch (i % 3) {
        case 0: repo.Write(".tmp", "plain"); break;
        case 1: ::symlink(target.c_str(), tmp.c_str()); break;
        case 2: ::mkfifo(tmp.c_str(), 0600); break;
      }
      ::rename(tmp.c_str(), path.c_str());
    }
  });
  const gitConfig cfg = ConfigFor(repo.dir());
  for (int i = 0; i < 30000; ++i) {
    auto r = readWorkingFile(cfg, "swapped");
    const std::string got = r.ok() ? std::string(r->bytes.view()) : r.text();
    // The link's text may be served, but never the secret's contents. Reaching the end of the loop
    // also shows that a fifo was never opened and waited on.
    EXPECT_THAT(got, AnyOf("plain", target, StartsWith("cannot read working-tree "))) << i;
  }
  stop = true;
  swapper.join();
}

TEST(ReadWorkingFile, AParentFlippingBetweenInsideAndOutsideNeverServesTheOutside) {
  TestRepo repo;
  const std::string& d = repo.dir();
  repo.Write("inside/secret.txt", "inside");
  repo.Write("../outside/secret.txt", "OUTSIDE");
  repo.Symlink("inside", "d");
  // A prepared link renamed over d: it is always one link or the other.
  std::atomic<bool> stop{false};
  // Renaming a prepared link over d swaps its target in one step, so d always points either inside
  // or to root/outside.
  std::thread flipper([&] {
    const std::string tmp = d + "/.d", at = d + "/d";
    const std::string targets[] = {repo.root() + "/outside", "inside"};
    for (int i = 0; !stop; ++i) {
      ::symlink(targets[i % 2].c_str(), tmp.c_str());
      ::rename(tmp.c_str(), at.c_str());
    }
  });
  const gitConfig cfg = ConfigFor(d);
  const std::string outside = "cannot read working-tree file \"d/secret.txt\" from repository " +
                              d + ": parent directory resolves to " + repo.root() +
                              "/outside outside repository " + d;
  // Any result other than the inside contents or the exact outside refusal is counted by its text,
  // so the failure lists what was served.
  int inside = 0, refused = 0;
  std::map<std::string, int> unexpected;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       std::chrono::steady_clock::now() < end;) {
    auto r = readWorkingFile(cfg, "d/secret.txt");
    if (r.ok() && r->bytes.view() == "inside") {
      ++inside;
    } else if (!r.ok() && r.text() == outside) {
      ++refused;
    } else {
      ++unexpected[r.ok() ? std::string(r->bytes.view()) : r.text()];
    }
  }
  stop = true;
  flipper.join();
  EXPECT_THAT(unexpected, IsEmpty());
  // Both sides were met, or the flips proved nothing.
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

TEST(ReadSource, IndexCommitAndWorkingTree) {
  TestRepo repo;
  repo.Write("f.txt", "committed\n");
  repo.Write("-dash.txt", "dash\n");
  const std::string id = repo.Commit("c");
  const auto blob = [&](const std::string& name) {
    return std::string(util::TrimSpace(repo.Git({"rev-parse", name})));
  };
  // Blob ids that git itself reports, so the expected versions do not depend on how readSource
  // names them.
  const std::string committed = blob("HEAD:f.txt"), dash = blob("HEAD:-dash.txt");
  repo.Write("f.txt", "staged\n");
  repo.Git({"add", "f.txt"});
  // ":0:" names stage 0 of the index, here the blob staged after the commit.
  const std::string staged = blob(":0:f.txt");
  repo.Write("f.txt", "working\n");
  // Names that git could read as a stage, a revision or a path of their own.
  repo.Write("0:f.txt", "stage-like name\n");
  repo.Write("1:x", "stage one?\n");
  repo.Write("HEAD:f.txt", "revision-like name\n");
  repo.Write(id, "named as the commit\n");
  repo.Write("HEAD/inner", "a folder named HEAD\n");
  repo.Git({"add", "0:f.txt", "1:x", "HEAD:f.txt", id, "HEAD/inner"});
  struct stat st;
  ASSERT_EQ(::stat((repo.dir() + "/f.txt").c_str(), &st), 0);
  // Taken after the last write of f.txt, so it is the version the working-tree cases must report.
  const std::string file = driverlib::FileVersion(st);
  const gitConfig cfg = ConfigFor(repo.dir());
  // Expects a made-up version that matches no file's, so the working-tree read must be refused as
  // changed.
  const std::string changed = "cannot read working-tree file \"f.txt\" from repository " +
                              repo.dir() + ": expected the version 1:2:3:4.000000005 its " +
                              "download began with, got " + file +
                              ": the file was replaced or written since";
  const struct {
    fileSource source;
    std::string version, want, wantVersion;
  } cases[] = {
      {{"index", "f.txt", ""}, "", "staged\n", staged},
      {{"revision", "f.txt", id, committed}, "", "committed\n", committed},
      {{"revision", "f.txt", "HEAD", committed}, committed, "committed\n", committed},
      {{"revision", "-dash.txt", "HEAD", dash}, "", "dash\n", dash},
      {{"worktree", "f.txt", ""}, "", "working\n", file},
      {{"worktree", "f.txt", ""}, file, "working\n", file},
      {{"index", "0:f.txt", ""}, "", "stage-like name\n", blob(":0:0:f.txt")},
      {{"index", "1:x", ""}, "", "stage one?\n", blob(":0:1:x")},
      {{"index", "HEAD:f.txt", ""}, "", "revision-like name\n", blob(":0:HEAD:f.txt")},
      {{"index", id, ""}, "", "named as the commit\n", blob(":0:" + id)},
      {{"index", "HEAD/inner", ""}, "", "a folder named HEAD\n", blob(":0:HEAD/inner")},
      // A staged download stays on the blob its first window read.
      {{"index", "f.txt", ""}, committed, "committed\n", committed},
      // Refused versions: another file, another blob, anything but an id.
      {{"worktree", "f.txt", ""}, "1:2:3:4.000000005", changed, ""},
      {{"revision", "f.txt", "HEAD", committed},
       staged,
       "cannot read file \"f.txt\" at HEAD from repository " + repo.dir() +
           ": expected the version " + committed + " its listing named, got " + staged,
       ""},
      {{"index", "f.txt", ""},
       "--output=x",
       "cannot read the staged file \"f.txt\" from repository " + repo.dir() +
           ": expected a version that is an object id, got \"--output=x\"",
       ""},
  };
  for (const auto& c : cases) {
    auto r = readSource(cfg, c.source, c.version);
    EXPECT_EQ(r.ok() ? std::string(r->bytes.view()) : r.text(), c.want)
        << c.source.mode << " " << c.source.path << " " << c.version;
    EXPECT_EQ(r.ok() ? r->version : "", c.wantVersion) << c.source.mode << " " << c.source.path;
  }
  // The staged blob "staged\n" is 7 bytes, over a limit of 3. The error shows that a read with a
  // version runs git show on that id peeled to a blob.
  auto big = readSource(ConfigFor(repo.dir(), 3), {"index", "f.txt", ""}, staged);
  EXPECT_EQ(big.text(), "Git show --no-textconv " + staged +
                            "^{blob} -- produced 7 stdout bytes while reading repository " +
                            repo.dir() + ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=3");
  // An index entry that names a commit, as a submodule's does, is never
  // shown as that commit's text.
  auto commit = readSource(cfg, {"index", "sub", ""}, id);
  ASSERT_FALSE(commit.ok());
  EXPECT_THAT(commit.text(), StartsWith("Git show --no-textconv " + id + "^{blob} -- failed"));
}

}  // namespace
}  // namespace git_driver
