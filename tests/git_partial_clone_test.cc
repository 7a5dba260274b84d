// Partial clones browsed whole, view by view as the host opens them: a clone
// without blobs lists every commit as a full clone does, one without trees
// still opens its summary and history, and neither fetches or writes anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/git_views.h"
#include "tests/support/tree_snapshot.h"
#include "util/text.h"

namespace {

using git_driver::testing::TestRepo;
using itest::WalkedViews;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An origin whose middle commit renames a file and changes it: a rename that
// is not exact is found by comparing the two blobs' bytes, which a clone
// without blobs lacks for the old one. The newest commit keeps the renamed
// file, so its checkout leaves the old bytes out.
class PartialClone : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string lines;
    for (int i = 1; i <= 40; ++i) lines += "line " + std::to_string(i) + "\n";
    origin_.Write("notes.txt", lines);
    origin_.Write("docs/b.txt", "b\n");
    origin_.Commit("first");
    ASSERT_EQ(::unlink((origin_.dir() + "/notes.txt").c_str()), 0);
    origin_.Write("docs/renamed.txt", lines + "line 41\n");
    origin_.Commit("rename with a change");
    origin_.Write("docs/b.txt", "b, changed\n");
    origin_.Commit("third");
    full_.CloneOf(origin_);
    full_views_ = Walk(full_);
  }

  // Every view of `clone` and every row's bytes, as WalkGitViews reads them,
  // with the summary's row naming the clone's own folder left out.
  static WalkedViews Walk(const TestRepo& clone) {
    WalkedViews w;
    itest::WalkGitViews(clone.dir(), "repo", &w);
    std::vector<driverlib::Resource>& summary = w.views["repo"];
    if (!summary.empty() && summary[0].name == "repository: " + clone.dir()) {
      summary.erase(summary.begin());
    }
    return w;
  }

  // Every view of `clone`, made a clone of origin with `filter`, walked: the
  // walk fetches and writes nothing there.
  WalkedViews WalkPartialClone(TestRepo& clone, std::string_view filter) {
    clone.CloneOf(origin_, filter);
    const auto before = itest::TreeSnapshot(clone.dir());
    WalkedViews w = Walk(clone);
    EXPECT_EQ(itest::TreeSnapshot(clone.dir()), before);
    return w;
  }

  // The objects that `clone` lacks; rev-list asked to print them fetches none.
  static std::set<std::string> Missing(TestRepo& clone) {
    std::set<std::string> ids;
    std::istringstream out(clone.Git({"rev-list", "--objects", "--missing=print", "--all"}));
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("?")) ids.insert(line.substr(1));
    }
    return ids;
  }

  TestRepo origin_;
  TestRepo full_{false};
  WalkedViews full_views_;
};

TEST_F(PartialClone, WithoutBlobsEveryCommitListsAsInAFullClone) {
  TestRepo clone(false);
  const WalkedViews w = WalkPartialClone(clone, "blob:none");

  ASSERT_EQ(w.views.size(), full_views_.views.size());
  EXPECT_EQ(w.views, full_views_.views);
  // Only the bytes left out fail, each as a missing object.
  EXPECT_THAT(full_views_.errors, ::testing::IsEmpty());
  ASSERT_FALSE(w.errors.empty());
  for (const auto& [row, error] : w.errors) {
    EXPECT_THAT(error, HasSubstr(": the object is missing, and browsing fetches nothing")) << row;
  }
}

TEST_F(PartialClone, WithoutTreesTheSummaryAndHistoryOpenAndACommitNamesItsMissingTree) {
  TestRepo clone(false);
  const WalkedViews w = WalkPartialClone(clone, "tree:0");

  const std::set<std::string> missing = Missing(clone);
  ASSERT_EQ(w.views.size(), full_views_.views.size());
  int commits = 0;
  for (const auto& [at, rows] : full_views_.views) {
    ASSERT_EQ(w.views.count(at), 1u) << at;
    if (!at.starts_with("repo / [commits] / ")) {
      EXPECT_EQ(w.views.at(at), rows) << at;
      continue;
    }
    // A commit's files need the trees of it and its parents, which are left out.
    ++commits;
    const std::vector<driverlib::Resource>& view = w.views.at(at);
    ASSERT_EQ(view.size(), 1u) << at;
    EXPECT_EQ(view[0].kind, "error") << at;
    EXPECT_THAT(view[0].name, StartsWith("Git diff-tree ")) << at;
    ASSERT_THAT(rows[0].name, StartsWith("commit: ")) << at;
    const std::string id = rows[0].name.substr(8);
    bool named = false;
    for (const std::string& tree : {id + "^{tree}", id + "~1^{tree}"}) {
      const std::string t(
          util::TrimSpace(origin_.Git({"rev-parse", "-q", "--verify", tree}, false)));
      named |= !t.empty() && missing.count(t) == 1 && view[0].name.find(t) != std::string::npos;
    }
    EXPECT_TRUE(named) << at << ": " << view[0].name
                       << " names no missing tree of the commit or its parent";
  }
  EXPECT_EQ(commits, 3);
}

}  // namespace
