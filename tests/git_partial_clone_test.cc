// Partial clones browsed whole through the real host: a clone without blobs
// lists every commit as a full clone does, one without trees still opens its
// summary and history, and neither fetches or writes anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/git_host.h"
#include "tests/support/tree_snapshot.h"
#include "util/text.h"

namespace {

using git_driver::testing::TestRepo;
using itest::Browsed;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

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
    full_browsed_ = Browse(full_);
    ASSERT_THAT(full_browsed_.views, SizeIs(11)) << "the summary, 7 sections and 3 commits";
  }

  // Every view of `clone` and every row's bytes, through a host of its own,
  // with the summary's row naming the clone's own folder left out.
  static Browsed Browse(const TestRepo& clone) {
    itest::HostOnRepo h(clone);
    Browsed b;
    itest::Browse(h, h.repo, "repo", &b);
    std::vector<std::string>& summary = b.views["repo"];
    if (!summary.empty() && summary[0].starts_with("repository: " + clone.dir() + " ")) {
      summary.erase(summary.begin());
    }
    return b;
  }

  // Every view of `clone`, made a clone of origin with `filter`, browsed: that
  // fetches and writes nothing there.
  Browsed BrowsePartialClone(TestRepo& clone, std::string_view filter) {
    clone.CloneOf(origin_, filter);
    const auto before = itest::TreeSnapshot(clone.dir());
    Browsed b = Browse(clone);
    EXPECT_EQ(itest::TreeSnapshot(clone.dir()), before);
    return b;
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

  // Each download of `b` is the full clone's, or fails naming an object that
  // `clone` lacks.
  void ExpectDownloadsWholeOrMissing(const Browsed& b, TestRepo& clone) {
    const std::set<std::string> missing = Missing(clone);
    for (const auto& [at, r] : b.downloads) {
      ASSERT_EQ(full_browsed_.downloads.count(at), 1u) << at;
      if (r.status == 200) {
        EXPECT_EQ(r.body, full_browsed_.downloads.at(at).body) << at;
        continue;
      }
      bool named = false;
      for (const std::string& id : missing) {
        named |= r.body.find(itest::MissingObjectText(id, clone.dir())) != std::string::npos;
      }
      EXPECT_TRUE(named) << at << ": " << r.status << " " << r.body;
    }
  }

  TestRepo origin_;
  TestRepo full_{false};
  Browsed full_browsed_;
};

TEST_F(PartialClone, WithoutBlobsEveryCommitListsAsInAFullClone) {
  TestRepo clone(false);
  const Browsed b = BrowsePartialClone(clone, "blob:none");

  EXPECT_EQ(b.views, full_browsed_.views);
  for (const auto& [at, r] : full_browsed_.downloads) EXPECT_EQ(r.status, 200) << at << r.body;
  ASSERT_EQ(b.downloads.size(), full_browsed_.downloads.size());
  ExpectDownloadsWholeOrMissing(b, clone);
}

TEST_F(PartialClone, WithoutTreesTheSummaryAndHistoryOpenAndACommitNamesItsMissingTree) {
  TestRepo clone(false);
  const Browsed b = BrowsePartialClone(clone, "tree:0");

  const std::set<std::string> missing = Missing(clone);
  ASSERT_EQ(b.views.size(), full_browsed_.views.size());
  int commits = 0;
  for (const auto& [at, rows] : full_browsed_.views) {
    ASSERT_EQ(b.views.count(at), 1u) << at;
    const std::vector<std::string>& view = b.views.at(at);
    if (!at.starts_with("repo / [commits] / ")) {
      EXPECT_EQ(view, rows) << at;
      continue;
    }
    // A commit's files need the trees of it and its parent, which are left out.
    ++commits;
    ASSERT_THAT(view, SizeIs(1)) << at;
    EXPECT_THAT(view[0], ::testing::EndsWith(" (error, 0)")) << at;
    ASSERT_THAT(rows[0], ::testing::StartsWith("commit: ")) << at;
    const std::string id = rows[0].substr(8, 40);
    bool named = false;
    for (const std::string& tree : {id + "^{tree}", id + "~1^{tree}"}) {
      const std::string t(
          util::TrimSpace(origin_.Git({"rev-parse", "-q", "--verify", tree}, false)));
      named |= !t.empty() && missing.count(t) == 1 &&
               view[0].starts_with(itest::MissingObjectText(t, clone.dir()));
    }
    EXPECT_TRUE(named) << at << ": " << view[0]
                       << " names no missing tree of the commit or its parent";
  }
  EXPECT_EQ(commits, 3);
  ExpectDownloadsWholeOrMissing(b, clone);
}

}  // namespace
