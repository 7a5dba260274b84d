/*
 * Checks the history views against real repositories built with TestRepo and against hand-written
 * `git` output. The view tests call `listRepository`, `listCommits`, `listCommit` and
 * `listCommittedFiles` through ConfigFor, which sets the row limit, then compare whole row lists
 * and the mount state or file source of chosen children. The parsing tests feed NUL-ended records
 * straight to the `parse*` functions and `resourcesForNameStatus` with a fixed config naming
 * /repo. They check that no byte inside a field moves a field boundary, and that any malformed
 * record fails the whole view with the offending text quoted.
 */
#include "drivers/git_driver/history_views.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "drivers/driverlib/views.h"
#include "drivers/git_driver/test_repo.h"
#include "util/format.h"
#include "util/process.h"

namespace git_driver {
namespace {

using driverlib::Resource;
using testing::kAuthorDate;
using ::testing::StartsWith;
using testing::TestRepo;
using Rows = std::vector<Resource>;

// The row limit is the only knob the tests turn; the output byte limit stays at its default, which
// the summary's limits row reports.
gitConfig ConfigFor(const TestRepo& repo, int64_t maxResults = defaultGitMaxResults) {
  return gitConfig{repo.dir(), process::LookPath("git").value(), maxResults,
                   defaultGitMaxOutputBytes};
}

// Builds the state a child row is expected to carry: the repository directory with a view and, for
// one commit, its full id.
std::string State(const TestRepo& repo, std::string_view view, std::string_view revision = {}) {
  return encodeMountState({repo.dir(), std::string(view), std::string(revision)});
}

// A failed listing and an absent list both come back as the static empty list, so a comparison
// fails instead of dereferencing; tests that must tell null from [] read `rows.has_value()`
// directly.
const Rows& RowsOf(const util::Result<GitListing>& l) {
  static const Rows none;
  if (!l.ok() || !l->rows) return none;
  return *l->rows;
}

// Rebuilds a history row: the 7-character abbreviation, the fixed author date, the author name, an
// em dash and the subject.
std::string CommitRow(TestRepo& repo, const std::string& id, std::string_view subject) {
  return repo.Git({"rev-parse", "--short", id}).substr(0, 7) + " " + std::string(kAuthorDate) +
         " Ada Lovelace \u2014 " + std::string(subject);
}

// Each kv row's size is the length of its value, e.g. "branch: main" has size 4 for "main", while
// the seven section rows have size 0 and are the only ones with children.
TEST(RepositoryView, SummaryAndSections) {
  TestRepo repo;
  repo.Write("a.txt", "a");
  const std::string id = repo.Commit("first commit");
  auto l = listRepository(ConfigFor(repo));
  ASSERT_TRUE(l.ok()) << l.text();
  const std::string head = id.substr(0, 12) + " first commit";
  const std::string limits =
      "at most 500 rows and 8388608 bytes from each Git command; change QUORVANE_GIT_MAX_RESULTS "
      "or "
      "QUORVANE_GIT_MAX_OUTPUT_BYTES to adjust them";
  const Rows want = {
      {"repository: " + repo.dir(), "kv", static_cast<int64_t>(repo.dir().size())},
      {"branch: main", "kv", 4},
      {"HEAD: " + head, "kv", static_cast<int64_t>(head.size())},
      {"limits: " + limits, "kv", static_cast<int64_t>(limits.size())},
      {"[commits]", "git", 0},
      {"[committed files at HEAD]", "git", 0},
      {"[all uncommitted changes]", "git", 0},
      {"[staged changes]", "git", 0},
      {"[unstaged changes]", "git", 0},
      {"[untracked files]", "git", 0},
      {"[conflicted files]", "git", 0},
  };
  EXPECT_EQ(RowsOf(l), want);
  ASSERT_EQ(l->children.size(), 7u);
  EXPECT_EQ(l->children.at("[commits]").state, State(repo, "commits"));
  EXPECT_EQ(l->children.at("[committed files at HEAD]").state, State(repo, "committed"));
  EXPECT_EQ(l->children.at("[all uncommitted changes]").state, State(repo, "uncommitted"));
  // The exact JSON shows that an empty revision is left out and that a path holding only UTF-8
  // gets no repositoryBytes member.
  EXPECT_EQ(l->children.at("[conflicted files]").state,
            R"({"repository":")" + repo.dir() + R"(","view":"conflicted"})");
}

// Without a commit the summary keeps all 11 rows; the HEAD value is 38 bytes, "unborn; this
// repository has no commits".
TEST(RepositoryView, UnbornRepositoryListsNoHistory) {
  TestRepo repo;
  repo.Write("new.txt", "n");
  auto l = listRepository(ConfigFor(repo));
  ASSERT_TRUE(l.ok()) << l.text();
  ASSERT_EQ(RowsOf(l).size(), 11u);
  EXPECT_EQ(RowsOf(l)[1], (Resource{"branch: main", "kv", 4}));
  EXPECT_EQ(RowsOf(l)[2], (Resource{"HEAD: unborn; this repository has no commits", "kv", 38}));

  // Both views answer an unborn HEAD with an absent list, sent as null, not an error.
  for (auto list : {listCommits, listCommittedFiles}) {
    auto empty = list(ConfigFor(repo));
    ASSERT_TRUE(empty.ok()) << empty.text();
    EXPECT_FALSE(empty->rows.has_value());  // written as null
    EXPECT_TRUE(empty->children.empty());
  }
}

// A detached HEAD is reported as branch "detached", size 8, while HEAD still names the checked-out
// commit.
TEST(RepositoryView, DetachedHeadAndNoRepository) {
  TestRepo repo;
  const std::string first = repo.Commit("first");
  repo.Commit("second");
  repo.Git({"checkout", "-q", "--detach", first});
  auto l = listRepository(ConfigFor(repo));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_EQ(RowsOf(l)[1], (Resource{"branch: detached", "kv", 8}));
  EXPECT_EQ(RowsOf(l)[2].name, "HEAD: " + first.substr(0, 12) + " first");

  gitConfig nowhere = ConfigFor(repo);
  // A directory that is no repository makes the summary fail, and the error carries both the
  // symbolic-ref failure and the rev-parse fallback.
  nowhere.repository = repo.root() + "/home";
  auto none = listRepository(nowhere);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(
      none.text(),
      StartsWith("cannot read Git branch for repository " + nowhere.repository +
                 ": symbolic-ref failed with Git symbolic-ref --quiet --short HEAD failed while "
                 "reading repository "));
  EXPECT_THAT(none.text(),
              ::testing::HasSubstr(
                  " and HEAD lookup failed with Git rev-parse --verify --short=12 HEAD failed"));
}

// The third subject holds 0x1f, so a parser splitting on that byte would cut the row short.
TEST(CommitsView, NewestFirstWithTheLimitNotice) {
  TestRepo repo;
  const std::string a = repo.Commit("one");
  const std::string b = repo.Commit("two");
  const std::string c = repo.Commit("three \x1f with a unit separator");
  const std::string notice =
      "showing the first 2 commits; increase QUORVANE_GIT_MAX_RESULTS to see more";

  // With a limit of 2 the two newest commits come first, then the notice row of kind "error"; the
  // notice gets no child, so there are 2 children.
  auto limited = listCommits(ConfigFor(repo, 2));
  ASSERT_TRUE(limited.ok()) << limited.text();
  const std::string rowC = CommitRow(repo, c, "three \x1f with a unit separator");
  EXPECT_EQ(RowsOf(limited),
            (Rows{{rowC, "git", 0}, {CommitRow(repo, b, "two"), "git", 0}, {notice, "error", 0}}));
  EXPECT_EQ(limited->children.at(rowC).state, State(repo, "commit", c));
  EXPECT_EQ(limited->children.size(), 2u);

  // Three commits at limits of exactly 3 and far past it, up to INT64_MAX, must all give three
  // rows with no notice and the oldest commit last.
  for (int64_t max : {int64_t{3}, int64_t{INT_MAX}, int64_t{4294967295}, INT64_MAX}) {
    auto all = listCommits(ConfigFor(repo, max));
    ASSERT_TRUE(all.ok()) << all.text();
    EXPECT_EQ(RowsOf(all).size(), 3u) << max;  // no notice at exactly the limit, none past it
    EXPECT_EQ(RowsOf(all).back().name, CommitRow(repo, a, "one")) << max;
  }
}

// The root commit adds three files and the second modifies, deletes and adds one each, so a limit
// of 2 cuts one of its three changes.
TEST(CommitView, MetadataAndChangedFiles) {
  TestRepo repo;
  repo.Write("keep.md", "keep");
  repo.Write("gone.txt", "gone");
  repo.Write("change.csv", "a,b\n");
  const std::string root = repo.Commit("root");
  repo.Write("change.csv", "a,b\n1,2\n");
  repo.Write("new/photo.PNG", "png");
  ::unlink((repo.dir() + "/gone.txt").c_str());
  const std::string second = repo.Commit("second");

  auto rootView = listCommit(ConfigFor(repo), root);
  ASSERT_TRUE(rootView.ok()) << rootView.text();
  // Metadata rows are sized by their values: 40 for the id, 17 for "none; root commit", 4 for
  // "root"; changed files follow in path order with size -1 and a kind from their extension.
  EXPECT_EQ(RowsOf(rootView), (Rows{{"commit: " + root, "kv", 40},
                                    {"parents: none; root commit", "kv", 17},
                                    {"author: Ada Lovelace <ada@example.com>", "kv", 30},
                                    {"date: " + std::string(kAuthorDate), "kv", 25},
                                    {"subject: root", "kv", 4},
                                    {"added: change.csv", "csv", -1},
                                    {"added: gone.txt", "text", -1},
                                    {"added: keep.md", "text", -1}}));
  // A changed file is served from the commit itself, by its full id, not from the working tree.
  const fileSource& src = rootView->children.at("added: gone.txt").source;
  EXPECT_EQ(src.mode, "revision");
  EXPECT_EQ(src.path, "gone.txt");
  EXPECT_EQ(src.revision, root);

  auto view = listCommit(ConfigFor(repo, 2), second);
  ASSERT_TRUE(view.ok()) << view.text();
  const Rows& rows = RowsOf(view);
  // Five metadata rows, two changed files and the notice.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[1], (Resource{"parents: " + root, "kv", 40}));
  EXPECT_EQ(rows[5], (Resource{"modified: change.csv", "csv", -1}));
  // A deleted file becomes a kv row of size 0 with no child, so only the modified file has a
  // child.
  EXPECT_EQ(rows[6], (Resource{"deleted: gone.txt", "kv", 0}));
  EXPECT_EQ(rows[7], (Resource{"showing the first 2 of 3 files changed by this commit; increase "
                               "QUORVANE_GIT_MAX_RESULTS to see more",
                               "error", 0}));
  EXPECT_EQ(view->children.count("deleted: gone.txt"), 0u);
  EXPECT_EQ(view->children.size(), 1u);
}

TEST(CommitView, MergeCommitListsBothParents) {
  TestRepo repo;
  const std::string base = repo.Commit("base");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Write("side.txt", "s");
  const std::string side = repo.Commit("side");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("main.txt", "m");
  const std::string main = repo.Commit("main");
  repo.Git({"merge", "-q", "--no-edit", "side"});
  auto view = listCommit(ConfigFor(repo), repo.Head());
  ASSERT_TRUE(view.ok()) << view.text();
  // Parents are listed as full ids separated by one space: 40 + 1 + 40 = 81 bytes.
  EXPECT_EQ(RowsOf(view)[1], (Resource{"parents: " + main + " " + side, "kv", 81}));
}

TEST(CommittedView, FilesLinksAndSubmodules) {
  TestRepo repo;
  repo.Write("docs/readme.md", "hello\n");
  repo.Write("data.json", "{}");
  repo.Symlink("docs/readme.md", "link");
  repo.Commit("files");
  // A gitlink as a submodule leaves it in the tree: mode 160000, type commit.
  repo.Git({"update-index", "--add", "--cacheinfo", "160000," + repo.Head() + ",vendor/lib"});
  repo.Git({"commit", "-q", "-m", "submodule"});
  const std::string added = repo.Head();

  // Rows come in path order with the blob size from `ls-tree -l`; the symlink's size 14 is the
  // length of its target "docs/readme.md".
  auto l = listCommittedFiles(ConfigFor(repo));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_EQ(RowsOf(l), (Rows{{"data.json", "json", 2},
                             {"docs/readme.md", "text", 6},
                             {"link", "file", 14},
                             {"submodule: vendor/lib", "kv", 0}}));
  const fileSource& src = l->children.at("docs/readme.md").source;
  EXPECT_EQ(src.mode, "revision");
  // The source names "HEAD" rather than a fixed id.
  EXPECT_EQ(src.revision, "HEAD");
  EXPECT_EQ(l->children.count("submodule: vendor/lib"), 0u);

  // A limit of 1 keeps the first path only, and the notice counts all 4 entries.
  auto limited = listCommittedFiles(ConfigFor(repo, 1));
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(RowsOf(limited), (Rows{{"data.json", "json", 2},
                                   {"showing the first 1 of 4 committed files at HEAD; increase "
                                    "QUORVANE_GIT_MAX_RESULTS to see more",
                                    "error", 0}}));

  // The commits that add and remove it list it the same way, serving nothing:
  // its commit is no object of this repository.
  repo.Git({"rm", "-q", "--cached", "vendor/lib"});
  repo.Git({"commit", "-q", "-m", "no submodule"});
  // The commit adding the gitlink and the one removing it each list only the submodule row.
  for (const std::string& id : {added, repo.Head()}) {
    auto commit = listCommit(ConfigFor(repo), id);
    ASSERT_TRUE(commit.ok()) << commit.text();
    EXPECT_EQ(RowsOf(commit).back(), (Resource{"submodule: vendor/lib", "kv", 0}));
    EXPECT_TRUE(commit->children.empty());
  }
}

// What `log -z` prints for the history and `log -1 -z` for one commit: each
// field ended by a NUL.
std::string Record(std::initializer_list<std::string_view> fields) {
  // Appends a NUL after every field, the last included, so an empty field is still one NUL.
  std::string out;
  for (std::string_view f : fields) out.append(f).push_back('\0');
  return out;
}

// Bytes that once served as separators, control bytes and invalid UTF-8 in any field must land in
// that field and nowhere else.
TEST(HistoryParsing, NoByteOfANameEmailOrSubjectMovesAnotherField) {
  const gitConfig cfg{"/repo", "git", 500, 1 << 20};
  const std::string id(40, 'c'), parent(40, 'e'), date(kAuthorDate);
  // A two-parent value, as in a merge, checks that the parents field is passed through whole.
  const std::string parents = fmt::format("{} {}", parent, id);
  const struct {
    std::string name, author, email, subject;
  } cases[] = {
      {"separator in the name",
       "Ann\x1f"
       "Evil",
       "ann@example.invalid", "s"},
      {"separator in the e-mail", "Ann", "ann\x1f@example.invalid", "s"},
      {"separator in the subject", "Ann", "ann@example.invalid", "sub\x1fject\x1f"},
      {"empty name, e-mail and subject", "", "", ""},
      {"control bytes and invalid UTF-8", "\x01\n\xff", "\x1e\x1f<>", "\t\xc3"},
  };
  for (const auto& c : cases) {
    const std::string row = "ccccccc " + date + " " + c.author + " \u2014 " + c.subject;
    // Two records: a shift in the first would show in the second.
    auto history = parseCommits(cfg, Record({id, "ccccccc", date, c.author, c.subject}) +
                                         Record({parent, "eeeeeee", date, "B", "second"}));
    ASSERT_TRUE(history.ok()) << c.name << ": " << history.text();
    EXPECT_EQ(RowsOf(history),
              (Rows{{row, "git", 0}, {"eeeeeee " + date + " B \u2014 second", "git", 0}}))
        << c.name;
    // The history child is keyed by the row text and opens the commit view at the full id of the
    // record.
    EXPECT_EQ(history->children.at(row).state, encodeMountState({"/repo", "commit", id})) << c.name;

    auto meta =
        parseCommitMetadata(cfg, id, Record({id, parents, date, c.author, c.email, c.subject}));
    ASSERT_TRUE(meta.ok()) << c.name << ": " << meta.text();
    // The author row joins name and e-mail as "name <email>", even when both are empty.
    EXPECT_EQ(*meta, (Rows{driverlib::KV("commit", id), driverlib::KV("parents", parents),
                           driverlib::KV("author", fmt::format("{} <{}>", c.author, c.email)),
                           driverlib::KV("date", date), driverlib::KV("subject", c.subject)}))
        << c.name;
  }
}

TEST(HistoryParsing, ARecordOffInCountOrShapeFailsTheView) {
  using namespace std::string_literals;
  // A limit of 1 here lets the last case show that records past the limit are still checked.
  const gitConfig cfg{"/repo", "git", 1, 1 << 20};
  const std::string id(40, 'c'), other(40, 'd');
  const std::string good = Record({id, "ccc", "d", "n", "s"});
  const std::string history =
      "cannot parse Git history for repository /repo: expected five fields with a full object id, "
      "got ";
  const struct {
    std::string name, output, got;
  } logCases[] = {
      {"four fields", Record({id, "ccc", "d", "n"}), "\"" + id + "\\x00ccc\\x00d\\x00n\\x00\""},
      {"six fields", Record({id, "ccc", "d", "n", "s", "x"}) + good,
       // the sixth field starts the next record
       "\"x\\x00" + id + "\\x00ccc\\x00d\\x00n\\x00\""},
      {"old separators",
       id + "\x1f"
            "ccc\x1f"
            "d\x1f"
            "n\x1f"
            "s\0"s,
       "\"" + id + "\\x1fccc\\x1fd\\x1fn\\x1fs\\x00\""},
      {"short id", Record({"ccc", "ccc", "d", "n", "s"}), "\"ccc\\x00ccc\\x00d\\x00n\\x00s\\x00\""},
      {"abbreviation of another id", Record({id, "ddd", "d", "n", "s"}),
       "\"" + id + "\\x00ddd\\x00d\\x00n\\x00s\\x00\""},
      {"empty abbreviation", Record({id, "", "d", "n", "s"}),
       "\"" + id + "\\x00\\x00d\\x00n\\x00s\\x00\""},
      {"last record not ended", good + id + "\0ccc\0d\0n\0s"s,
       "\"" + id + "\\x00ccc\\x00d\\x00n\\x00s\""},
      // past the limit of one row, the record is read all the same
      {"a field missing in the record past the limit", good + Record({id, "ccc", "d", "n"}),
       "\"" + id + "\\x00ccc\\x00d\\x00n\\x00\""},
  };
  for (const auto& c : logCases) {
    auto got = parseCommits(cfg, c.output);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.text(), history + c.got) << c.name;
  }

  // Unlike the history error, this one quotes the whole output, not one record.
  const std::string commit =
      "cannot parse Git commit " + id + " in repository /repo: expected six metadata fields, got ";
  // In order: five fields, seven, an id other than the revision asked for, a parent that is no
  // full id, two spaces between parents, a trailing space, an unended last field, a newline after
  // it, and the old separators; an empty parents field alone is allowed.
  const std::string metaCases[] = {
      Record({id, "", "d", "n", "e"}),
      Record({id, "", "d", "n", "e", "s", "x"}),
      Record({other, "", "d", "n", "e", "s"}),
      Record({id, "abc", "d", "n", "e", "s"}),
      Record({id, other + "  " + other, "d", "n", "e", "s"}),
      Record({id, other + " ", "d", "n", "e", "s"}),
      id + "\0\0d\0n\0e\0s"s,
      id + "\0\0d\0n\0e\0s\n"s,
      id + "\x1f\x1f"
           "d\x1f"
           "n\x1f"
           "e\x1f"
           "s\n",
  };
  for (const std::string& output : metaCases) {
    auto got = parseCommitMetadata(cfg, id, output);
    ASSERT_FALSE(got.ok()) << util::Quote(output);
    EXPECT_EQ(got.text(), commit + util::Quote(output));
  }

  // At the limit the notice follows the rows read; an empty history is no row.
  auto limited = parseCommits(cfg, good + good);
  ASSERT_TRUE(limited.ok()) << limited.text();
  EXPECT_EQ(RowsOf(limited).size(), 2u);
  EXPECT_EQ(RowsOf(limited).back().kind, "error");
  // Empty output parses to a present empty list, unlike the null the unborn history returns.
  auto none = parseCommits(cfg, "");
  ASSERT_TRUE(none.ok()) << none.text();
  EXPECT_EQ(RowsOf(none), Rows{});
}

TEST(HistoryParsing, MalformedOutputFailsTheWholeView) {
  const gitConfig cfg{"/repo", "git", 500, 1 << 20};
  const std::string id(40, 'c');
  using namespace std::string_literals;
  const struct {
    std::string name;
    util::Status got;
    std::string want;
  } cases[] = {
      {"odd raw records",
       resourcesForNameStatus(cfg, ":100644 100644 a b M\0a\0:100644 000000 a b D\0"s, "revision",
                              id)
           .status(),
       "cannot parse changed files in repository /repo: expected status/path pairs, got 3 "
       "NUL-separated fields"},
      {"name-status", resourcesForNameStatus(cfg, "M\0a\0"s, "revision", id).status(),
       "cannot parse changed files in repository /repo: expected modes, object ids and a status, "
       "got \"M\""},
      {"four raw fields",
       resourcesForNameStatus(cfg, ":100644 100644 a M\0a\0"s, "revision", id).status(),
       "cannot parse changed files in repository /repo: expected modes, object ids and a status, "
       "got "
       "\":100644 100644 a M\""},
      {"no tab", parseCommittedFiles(cfg, "100644 blob abc 5 a.txt\0"s).status(),
       "cannot parse committed file entry in repository /repo: expected mode, type, object id, "
       "size and path, got "
       "\"100644 blob abc 5 a.txt\""},
      {"three fields", parseCommittedFiles(cfg, "100644 blob abc\ta.txt\0"s).status(),
       "cannot parse committed file entry in repository /repo: expected mode, type, object id, "
       "size and path, got "
       "\"100644 blob abc\\ta.txt\""},
      {"bad size", parseCommittedFiles(cfg, "100644 blob abc    5k\ta.txt\0"s).status(),
       "cannot parse committed file size in repository /repo: expected a non-negative integer, got "
       "\"5k\" for \"a.txt\""},
      {"negative size", parseCommittedFiles(cfg, "100644 blob abc -1\ta.txt\0"s).status(),
       "cannot parse committed file size in repository /repo: expected a non-negative integer, got "
       "\"-1\" for \"a.txt\""},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(c.got.text(), c.want) << c.name;
  }
  // A tab and blanks in the path stay in it; runs of white space separate the fields.
  auto ok = parseCommittedFiles(cfg, "100644  blob abc \v  +7\tdir/a b\tc.txt\0"s);
  ASSERT_TRUE(ok.ok()) << ok.text();
  EXPECT_EQ(RowsOf(ok), (Rows{{"dir/a b\tc.txt", "text", 7}}));
  // An unknown letter falls back to "status X", and T is labelled "type changed"; kinds still come
  // from the extensions.
  auto status = resourcesForNameStatus(
      cfg, ":100644 100644 a b X\0odd.pdf\0:160000 100644 a b T\0t.gz\0"s, "revision", id);
  EXPECT_EQ(RowsOf(status),
            (Rows{{"status X: odd.pdf", "pdf", -1}, {"type changed: t.gz", "archive", -1}}));
}

}  // namespace
}  // namespace git_driver
