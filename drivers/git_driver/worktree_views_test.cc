/*
 * Tests the working-tree views against real repositories built with TestRepo and the git found on
 * PATH, and tests the parser directly on hand-written `status --porcelain=v1 -z` output. List runs
 * one view, requires it to succeed and to return a list, and pairs each row with the mode of its
 * child's source. This lets each test compare names, kinds, sizes and where a row's bytes would be
 * read from. The parsing tests use a repository path that does not exist, so no path there has a
 * working-tree entry.
 */
#include "drivers/git_driver/worktree_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "drivers/git_driver/test_repo.h"
#include "util/process.h"

namespace git_driver {
namespace {

using driverlib::Resource;
using testing::TestRepo;
using Rows = std::vector<Resource>;

constexpr std::string_view kViews[] = {"uncommitted", "staged", "unstaged", "untracked",
                                       "conflicted"};

// maxResults is the per-view row limit; the output-byte limit stays at its default.
gitConfig ConfigFor(const TestRepo& repo, int64_t maxResults = defaultGitMaxResults) {
  return gitConfig{repo.dir(), process::LookPath("git").value(), maxResults,
                   defaultGitMaxOutputBytes};
}

// Rows of a view, each followed by its source's mode ("-" for none).
struct Listed {
  Rows rows;
  std::vector<std::string> modes;
};

Listed List(const gitConfig& cfg, std::string_view view) {
  auto l = listWorkingTreeState(cfg, view);
  EXPECT_TRUE(l.ok()) << l.text();
  Listed out;
  if (!l.ok()) return out;
  // A missing row list is reported but treated as empty, so later checks still run.
  EXPECT_TRUE(l->rows.has_value()) << view;  // always a list, [] when empty
  out.rows = l->rows.value_or(Rows{});
  for (const Resource& r : out.rows) {
    auto it = l->children.find(r.name);
    // Rows without a child, such as deletions with no file left, get "-" so the mode list stays
    // aligned with the rows.
    out.modes.push_back(it == l->children.end() ? "-" : it->second.source.mode);
  }
  return out;
}

TEST(WorkingTreeViews, CleanTreeListsEmptyLists) {
  TestRepo repo;
  repo.Write("a.txt", "a");
  repo.Commit("clean");
  for (std::string_view view : kViews) {
    Listed l = List(ConfigFor(repo), view);
    EXPECT_TRUE(l.rows.empty()) << view;
  }
}

// Builds every XY combination the views distinguish and checks each view. Sizes come from the
// working tree: 17 is the length of "added and changed", 4 the length of "a,b\n" and of the link
// target text "four". Index-only sources report -1.
TEST(WorkingTreeViews, EachChangeInItsViewsWithLabelAndSource) {
  TestRepo repo;
  repo.Write("gone-both.txt", "x");
  repo.Write("gone-work.txt", "x");
  repo.Write("mod-del.txt", "x");
  repo.Write("kept-but-removed.txt", "x");
  repo.Commit("base");
  repo.Write("am.md", "added");  // "AM": added, then changed
  repo.Git({"add", "am.md"});
  repo.Write("am.md", "added and changed");
  ::unlink((repo.dir() + "/gone-work.txt").c_str());           // " D"
  repo.Git({"rm", "-q", "gone-both.txt"});                     // "D "
  repo.Git({"rm", "-q", "--cached", "kept-but-removed.txt"});  // "D " and "??"
  repo.Write("mod-del.txt", "staged change");                  // "MD"
  repo.Git({"add", "mod-del.txt"});
  ::unlink((repo.dir() + "/mod-del.txt").c_str());
  repo.Write("new/untracked.csv", "a,b\n");  // "??"
  repo.Symlink("four", "link");              // "??", a link whose target text has four bytes
  const gitConfig cfg = ConfigFor(repo);

  // Staged rows read from the index, so their size is -1 even for am.md. The staged deletions have
  // no source, so they are kind "kv" with size 0.
  Listed staged = List(cfg, "staged");
  EXPECT_EQ(staged.rows, (Rows{{"added: am.md", "text", -1},
                               {"deleted: gone-both.txt", "kv", 0},
                               {"deleted: kept-but-removed.txt", "kv", 0},
                               {"modified: mod-del.txt", "text", -1}}));
  EXPECT_EQ(staged.modes, (std::vector<std::string>{"index", "-", "-", "index"}));

  // am.md's unstaged change is read from the working tree, hence 17 bytes and mode "worktree".
  Listed unstaged = List(cfg, "unstaged");
  EXPECT_EQ(unstaged.rows, (Rows{{"modified: am.md", "text", 17},
                                 {"deleted: gone-work.txt", "kv", 0},
                                 {"deleted: mod-del.txt", "kv", 0}}));
  EXPECT_EQ(unstaged.modes, (std::vector<std::string>{"worktree", "-", "-"}));

  Listed untracked = List(cfg, "untracked");
  // kept-but-removed.txt is both staged-deleted and untracked. Its file still exists, so here it
  // is text of 1 byte.
  EXPECT_EQ(untracked.rows, (Rows{{"untracked: kept-but-removed.txt", "text", 1},
                                  {"untracked: link", "file", 4},
                                  {"untracked: new/untracked.csv", "csv", 4}}));
  EXPECT_EQ(untracked.modes, (std::vector<std::string>{"worktree", "worktree", "worktree"}));

  Listed all = List(cfg, "uncommitted");
  EXPECT_EQ(all.rows, (Rows{{"staged added, unstaged modified: am.md", "text", 17},
                            {"staged deleted: gone-both.txt", "kv", 0},
                            {"unstaged deleted: gone-work.txt", "kv", 0},
                            {"staged deleted: kept-but-removed.txt", "text", 1},
                            {"staged modified, unstaged deleted: mod-del.txt", "text", -1},
                            {"untracked: kept-but-removed.txt", "text", 1},
                            {"untracked: link", "file", 4},
                            {"untracked: new/untracked.csv", "csv", 4}}));
  EXPECT_EQ(all.modes, (std::vector<std::string>{"worktree", "-", "-", "worktree", "index",
                                                 "worktree", "worktree", "worktree"}));
  EXPECT_TRUE(List(cfg, "conflicted").rows.empty());
}

// Both branches change both.txt and both add new-on-both.txt, so the merge leaves "UU" and "AA"
// records.
TEST(WorkingTreeViews, MergeConflict) {
  TestRepo repo;
  repo.Write("both.txt", "base\n");
  repo.Commit("base");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Write("both.txt", "side\n");
  repo.Write("new-on-both.txt", "side\n");
  repo.Commit("side");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("both.txt", "main\n");
  repo.Write("new-on-both.txt", "main\n");
  repo.Commit("main");
  repo.Git({"merge", "-q", "side"}, false);  // fails: both sides changed both files
  const gitConfig cfg = ConfigFor(repo);

  Listed conflicted = List(cfg, "conflicted");
  ASSERT_EQ(conflicted.rows.size(), 2u);
  EXPECT_EQ(conflicted.rows[0].name, "both modified: both.txt");
  EXPECT_EQ(conflicted.rows[0].kind, "text");
  // The size only has a lower bound, because the conflict-marker text is produced by git.
  EXPECT_GT(conflicted.rows[0].size, 10);  // the file with its conflict markers
  EXPECT_EQ(conflicted.rows[1].name, "both added: new-on-both.txt");
  EXPECT_EQ(conflicted.modes, (std::vector<std::string>{"worktree", "worktree"}));
  EXPECT_EQ(List(cfg, "uncommitted").rows[0].name, "conflicted, both modified: both.txt");
  // Conflicted records are kept out of the staged and unstaged views even though both halves of XY
  // are set.
  EXPECT_TRUE(List(cfg, "staged").rows.empty());
  EXPECT_TRUE(List(cfg, "unstaged").rows.empty());
}

// The repository has no commit yet, but status still reports the staged addition.
TEST(WorkingTreeViews, UnbornRepositoryStillHasAWorkingTree) {
  TestRepo repo;
  repo.Write("first.txt", "1");
  repo.Git({"add", "first.txt"});
  EXPECT_EQ(List(ConfigFor(repo), "staged").rows, (Rows{{"added: first.txt", "text", -1}}));
}

// Three untracked files with a limit of 2 give two rows plus a notice row of kind "error" and size
// 0. The modified tracked.txt does not count toward the untracked limit.
TEST(WorkingTreeViews, ResultLimitCountsOnlyTheView) {
  TestRepo repo;
  repo.Write("tracked.txt", "t");
  repo.Commit("base");
  repo.Write("tracked.txt", "changed");
  for (const char* name : {"u1", "u2", "u3"}) repo.Write(name, "u");
  Listed l = List(ConfigFor(repo, 2), "untracked");
  EXPECT_EQ(l.rows, (Rows{{"untracked: u1", "file", 1},
                          {"untracked: u2", "file", 1},
                          {"showing the first 2 of 3 untracked files; increase "
                           "QUORVANE_GIT_MAX_RESULTS to see more",
                           "error", 0}}));
  // The unstaged view holds only tracked.txt, which equals the limit of 1, so no notice row is
  // added.
  EXPECT_EQ(List(ConfigFor(repo, 1), "unstaged").rows.size(), 1u);  // exactly the limit: no notice
}

TEST(WorkingTreeParsing, RecordsAndRefusedPaths) {
  using namespace std::string_literals;
  // The fields are the repository directory, the git program, 500 results and a 1 MiB output
  // limit.
  const gitConfig cfg{"/nonexistent-repo", "git", 500, 1 << 20};
  for (const std::string& bad : {"?? "s, "M"s, "MM_x"s, "M  "s}) {
    auto l = parseWorkingTreeState(cfg, "uncommitted", bad + "\0"s);
    ASSERT_FALSE(l.ok()) << bad;
    EXPECT_EQ(
        l.text(),
        "cannot parse Git working-tree status for repository /nonexistent-repo: expected an XY "
        "status, space and path, got \"" +
            bad + "\"");
  }
  // The path is taken as printed; one that leaves the repository has no working-tree source.
  auto l =
      parseWorkingTreeState(cfg, "uncommitted", "?? ../outside\0M  ../x\0 M a b \0!! ignored\0"s);
  // "!! ignored" matches no view and yields no row. The trailing blank in "a b " is kept as part
  // of the path.
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_EQ(*l->rows, (Rows{{"untracked: ../outside", "kv", 0},
                            {"staged modified: ../x", "file", -1},
                            {"unstaged modified: a b ", "kv", 0}}));
  // The staged half of a record whose path leaves the repository still reads from the index.
  EXPECT_EQ(l->children.at("staged modified: ../x").source.mode, "index");
}

// Rows of many directories, interleaved, some reached through links: each
// size is the entry's own, and a parent that leaves the repository gives none.
TEST(WorkingTreeParsing, SizesFollowEachRowsParent) {
  using namespace std::string_literals;
  // The second repository provides a real directory outside the first, for the link named away.
  TestRepo repo(false);
  TestRepo outside(false);
  repo.Write("a/one.txt", "1");
  repo.Write("a/b/two.txt", "22");
  repo.Write("c/three.txt", "333");
  repo.Symlink("four", "a/link");  // the link itself: its target text
  repo.Symlink("a/b", "inner");    // a parent link that stays inside
  outside.Write("five.txt", "55555");
  repo.Symlink(outside.dir(), "away");  // a parent link that leaves
  const gitConfig cfg{repo.dir(), "git", 500, 1 << 20};
  auto l = parseWorkingTreeState(cfg, "untracked",
                                 "?? a/one.txt\0?? c/three.txt\0?? a/b/two.txt\0?? a/link\0?? "
                                 "inner/two.txt\0?? away/five.txt\0"
                                 "?? a/one.txt\0?? a/missing\0?? c/../a/b/two.txt\0"s);
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_EQ(*l->rows, (Rows{{"untracked: a/one.txt", "text", 1},
                            {"untracked: c/three.txt", "text", 3},
                            {"untracked: a/b/two.txt", "text", 2},
                            {"untracked: a/link", "file", 4},
                            {"untracked: inner/two.txt", "text", 2},
                            {"untracked: away/five.txt", "kv", 0},
                            {"untracked: a/one.txt", "text", 1},
                            {"untracked: a/missing", "kv", 0},
                            {"untracked: c/../a/b/two.txt", "text", 2}}));
}

}  // namespace
}  // namespace git_driver
