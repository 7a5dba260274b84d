// The Git driver as the host sees it: its document, its listing message and
// the bytes of its rows, on repositories made by the real `git`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/driver_process.h"
#include "tests/support/git_views.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using driverlib::Resource;
using git_driver::testing::TestRepo;
using itest::DriverProcess;
using itest::ErrorListing;
using itest::GitState;
using itest::OpenedView;
using itest::OpenGitView;
using itest::RowNames;
using itest::WalkedViews;
using itest::WalkGitViews;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The document is both the repository root and a subdirectory of it. In each case the driver opens
// the top-level repository view, whose first row is a kv row naming the repository and whose last
// row is the conflicted-files section.
TEST(GitDriver, DirectoryRowOpensTheRepositoryViewAndServesMountStates) {
  TestRepo repo;
  repo.Write("sub/a.txt", "a");
  repo.Commit("first");
  for (const std::string& doc : {repo.dir(), repo.dir() + "/sub"}) {
    OpenedView o = OpenGitView(doc);
    EXPECT_THAT(o.listing, StartsWith(R"({"resources":[{"name":"repository: )" + repo.dir() +
                                      R"(","kind":"kv")"));
    EXPECT_THAT(o.listing, HasSubstr(R"({"name":"[conflicted files]","kind":"git","size":0}]})"));
    DriverProcess& p = *o.p;
    // A section row serves the mount state string that GitState builds, which a child driver takes
    // as its document. The offset 5 and length 2 are ignored, and the string comes back whole.
    EXPECT_EQ(p.Range("[commits]", 5, 2).value(),
              GitState(repo.dir(), "commits"));      // whole, whatever the range
    // A kv row, a name never listed and the empty name all serve empty bytes without ending the
    // driver.
    EXPECT_EQ(p.Range("branch: main").value(), "");  // a kv row serves nothing
    EXPECT_EQ(p.Range("never listed").value(), "");
    EXPECT_EQ(p.Range("").value(), "");
    p.Send(R"({"cmd":"stat","child":"[commits]"})");  // no reply to this one
    // Because stat gets no reply, the next message read must be this range reply; a stray reply to
    // stat would shift every later read by one.
    EXPECT_EQ(p.Range("[untracked files]").value(), GitState(repo.dir(), "untracked"));
    // The exit status is 0 and standard error is empty, so none of the requests above counted as a
    // failure.
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr(), "");
  }
}

// No commit is made here, so HEAD names nothing. The history view and the committed-files view
// list null, while the staged view lists an empty array.
TEST(GitDriver, EmptyListingsAreNullForNoHistoryAndEmptyForAWorkingTreeView) {
  TestRepo repo;
  EXPECT_EQ(OpenGitView(GitState(repo.dir(), "commits")).listing, R"({"resources":null})");
  EXPECT_EQ(OpenGitView(GitState(repo.dir(), "committed")).listing, R"({"resources":null})");
  EXPECT_EQ(OpenGitView(GitState(repo.dir(), "staged")).listing, R"({"resources":[]})");
}

// f.txt holds three different contents at once: the committed one, the staged one and the one in
// the working tree. Each view must therefore read its own source. The symbolic link points outside
// the repository.
TEST(GitDriver, FileRowsServeTheIndexTheCommitAndTheWorkingTree) {
  TestRepo repo;
  repo.Write("f.txt", "committed bytes");
  const std::string id = repo.Commit("c");
  repo.Write("f.txt", "staged bytes");
  repo.Git({"add", "f.txt"});
  repo.Write("f.txt", "working bytes");
  repo.Write("untracked.txt", "untracked bytes");
  repo.Symlink("../../outside/target", "link");

  OpenedView staged = OpenGitView(GitState(repo.dir(), "staged"));
  // Staged file rows list size -1, while untracked rows further down list their real sizes.
  EXPECT_EQ(staged.listing,
            R"({"resources":[{"name":"modified: f.txt","kind":"text","size":-1}]})");
  EXPECT_EQ(staged.p->Range("modified: f.txt").value(), "staged bytes");
  // "staged bytes" from offset 7 with length 3 is bytes 7, 8 and 9, which are 'b', 'y' and 't'.
  EXPECT_EQ(staged.p->Range("modified: f.txt", 7, 3).value(), "byt");
  // Offset 12 equals the 12-byte length, so the selection is empty and comes back without an
  // error.
  EXPECT_EQ(staged.p->Range("modified: f.txt", 12).value(), "");

  OpenedView commit = OpenGitView(GitState(repo.dir(), "commit", id));
  EXPECT_THAT(commit.listing, HasSubstr(R"({"name":"added: f.txt","kind":"text","size":-1})"));
  EXPECT_EQ(commit.p->Range("added: f.txt").value(), "committed bytes");

  OpenedView untracked = OpenGitView(GitState(repo.dir(), "untracked"));
  EXPECT_EQ(untracked.listing,
            R"({"resources":[{"name":"untracked: link","kind":"file","size":20},)"
            R"({"name":"untracked: untracked.txt","kind":"text","size":15}]})");
  // The link row serves the link's own 20-byte target text, matching its listed size, and not the
  // file it points to.
  EXPECT_EQ(untracked.p->Range("untracked: link").value(), "../../outside/target");
  // A download begins by reading the file as it is: one removed since the
  // listing is an error reply, which the host answers as a failure.
  ::unlink((repo.dir() + "/untracked.txt").c_str());
  const std::string gone = "cannot read working-tree file \"untracked.txt\" from repository " +
                           repo.dir() + ": expected the path to exist, got: lstat " + repo.dir() +
                           "/untracked.txt: no such file or directory";
  // The file was removed after the listing. The error reply carries no bytes and ignores the
  // requested offset 5 and length 2.
  auto reply = untracked.p->RangeReply("untracked: untracked.txt", 5, 2);
  EXPECT_EQ(reply->bytes, "");
  EXPECT_EQ(reply->error, gone);  // whole, whatever the range
  // One failed row does not end the driver: the link still serves afterwards. The failure is also
  // written to standard error, naming the repository, the file and the worktree source.
  EXPECT_EQ(untracked.p->Range("untracked: link").value(), "../../outside/target");
  EXPECT_EQ(untracked.p->Wait(), 0);
  EXPECT_EQ(untracked.p->Stderr(), "Git driver could not serve repository \"" + repo.dir() +
                                       "\" file \"untracked.txt\" from worktree: " + gone + "\n");
}

// The limit is the larger of the repository path plus one and 64. A 30-byte path gives 64, while
// an 80-byte path gives 81.
TEST(GitDriver, OutputLimitBoundsEveryRowsBytes) {
  TestRepo repo;
  // Room for the top-level lookup, which names the repository and a newline,
  // and for an object id.
  const size_t limit = std::max<size_t>(repo.dir().size() + 1, 64);
  const itest::DriverOptions opt{.cwd = "",
                                 .env = {{"QUORVANE_GIT_MAX_OUTPUT_BYTES", std::to_string(limit)}}};
  repo.Write("exact.txt", "x");
  repo.Write("large.txt", "x");
  repo.Commit("c");
  // exact.txt holds exactly limit bytes and large.txt one byte more, so the bound is inclusive: a
  // file of limit bytes is served whole.
  repo.Write("exact.txt", std::string(limit, 'e'));
  repo.Write("large.txt", std::string(limit + 1, 'l'));
  OpenedView o = OpenGitView(GitState(repo.dir(), "unstaged"), opt);
  EXPECT_EQ(o.p->Range("modified: exact.txt").value(), std::string(limit, 'e'));
  // A working-tree file is refused by its size on disk, and the message quotes that size.
  EXPECT_EQ(o.p->RangeReply("modified: large.txt")->error,
            "cannot read working-tree file \"large.txt\" from repository " + repo.dir() +
                ": file size " + std::to_string(limit + 1) +
                " exceeds QUORVANE_GIT_MAX_OUTPUT_BYTES=" + std::to_string(limit));
  repo.Git({"add", "large.txt"});
  const std::string blob(util::TrimSpace(repo.Git({"rev-parse", ":0:large.txt"})));
  OpenedView staged = OpenGitView(GitState(repo.dir(), "staged"), opt);
  // A staged file is read through git show, so here it is git's standard-output byte count that
  // crosses the limit. The message names the whole command.
  EXPECT_EQ(staged.p->RangeReply("modified: large.txt")->error,
            "Git show --no-textconv " + blob + "^{blob} -- produced " + std::to_string(limit + 1) +
                " stdout bytes while reading repository " + repo.dir() +
                ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=" + std::to_string(limit));
  // The listings are bounded too: ls-tree prints more than that for two files.
  EXPECT_THAT(OpenGitView(GitState(repo.dir(), "committed"), opt).listing,
              HasSubstr("Git ls-tree -r -z -l HEAD -- produced "));

  // With a 1-byte limit even the top-level lookup overflows, because its output is the repository
  // path plus a newline. The count in the message is therefore the path size plus one, and the
  // repository cannot be opened at all.
  const itest::DriverOptions tiny{.cwd = "", .env = {{"QUORVANE_GIT_MAX_OUTPUT_BYTES", "1"}}};
  EXPECT_EQ(
      OpenGitView(repo.dir(), tiny).listing,
      ErrorListing(
          "cannot open Git repository \"" + repo.dir() +
          "\": expected a non-bare working tree, got: Git rev-parse --show-toplevel produced " +
          std::to_string(repo.dir().size() + 1) + " stdout bytes while reading repository " +
          repo.dir() + ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=1"));
}

TEST(GitDriver, DocumentAndSettingFailuresAreTheOneErrorRow) {
  TestRepo repo;
  repo.Commit("c");
  const std::string state = GitState(repo.dir(), "repository");
  // The state is padded with blanks to exactly 16384 bytes and still parses, so trailing blanks
  // are tolerated and 16384 is the inclusive limit. One more blank makes 16385 and is refused
  // before any parsing.
  const std::string exact = state + std::string(16384 - state.size(), ' ');
  EXPECT_THAT(OpenGitView(exact).listing, StartsWith(R"({"resources":[{"name":"repository: )"));
  const struct {
    std::string doc;
    std::map<std::string, std::optional<std::string>> env;
    std::string error;
  } cases[] = {
      {exact + " ",
       {},
       "cannot parse the Git mount state: received 16385 bytes, but mount states are limited to "
       "16384 bytes"},
      {"  \n",
       {},
       "cannot open a Git repository: expected an absolute repository path or a Git mount state, "
       "received no bytes"},
      {"relative/path",
       {},
       "invalid Git repository path \"relative/path\": expected an absolute path"},
      {repo.dir(),
       {{"QUORVANE_GIT_MAX_RESULTS", "0"}},
       "cannot configure Git browsing: expected QUORVANE_GIT_MAX_RESULTS to be a positive integer, "
       "got \"0\""},
      {repo.dir(),
       {{"QUORVANE_GIT", repo.root() + "/missing-git"}},
       "cannot find a usable Git executable: looked for \"" + repo.root() +
           "/missing-git\" (set QUORVANE_GIT to override), got: exec: " + repo.root() +
           "/missing-git: no such file or directory"},
  };
  // Each failure becomes a single error row as the whole listing, and the same text goes to
  // standard error. Standard output then ends, so no request is served.
  for (const auto& c : cases) {
    OpenedView o = OpenGitView(c.doc, {.cwd = "", .env = c.env});
    EXPECT_EQ(o.listing, ErrorListing(c.error)) << c.doc.size();
    EXPECT_EQ(o.p->Next().text(), "EOF");  // nothing is served after an error row
    EXPECT_EQ(o.p->Stderr(), c.error + "\n");
  }

  // No document is ever sent here. The driver's read of the document reply fails with EOF, and it
  // still exits 0, reporting the failure only on standard error.
  DriverProcess closed({"--driver", "git_driver"});
  EXPECT_EQ(closed.Next().value(), itest::kDocumentRequest);
  EXPECT_EQ(closed.Wait(), 0);
  EXPECT_EQ(closed.Stderr(),
            "Git driver could not start: expected a repository path or mount state from the parent "
            "driver, got: "
            "failed to decode the document response from the parent driver: EOF\n");
}

// A stand-in `git` that answers the top-level lookup with `toplevel` and every
// other subcommand with the bytes of <subcommand>.out beside it.
class FakeGit {
 public:
  // The script drops every argument up to "-C" and the repository path after it. It answers
  // "rev-parse --show-toplevel" from the toplevel file and prints <subcommand>.out for anything
  // else, so a test controls git's output one subcommand at a time.
  explicit FakeGit(const TestRepo& repo) : dir_(repo.root() + "/fake") {
    ::mkdir(dir_.c_str(), 0700);
    Put("git",
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "while [ \"$1\" != -C ]; do shift; done; shift 2\n"  // the fixed options and the repository
        "if [ \"$1 $2\" = 'rev-parse --show-toplevel' ]; then cat \"$here/toplevel\"; exit 0; fi\n"
        "cat \"$here/$1.out\"\n");
    ::chmod((dir_ + "/git").c_str(), 0700);
    // At first the top-level lookup names the real repository, so that opening succeeds and only
    // the view's own subcommand output is malformed. The last check replaces it.
    Put("toplevel", repo.dir() + "\n");
  }
  void Put(std::string_view name, std::string_view bytes) {
    // The file is truncated on each call, so a later Put for the same subcommand replaces the
    // earlier output entirely.
    std::ofstream(dir_ + "/" + std::string(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  itest::DriverOptions Options() const {
    return {.cwd = "", .env = {{"QUORVANE_GIT", dir_ + "/git"}}};
  }

 private:
  std::string dir_;
};

TEST(GitDriver, OutputThatDoesNotParseFailsTheView) {
  using namespace std::string_literals;
  TestRepo repo;
  FakeGit git(repo);
  const std::string id(40, 'a');
  // The history and a commit's metadata both come from "log".
  const struct {
    std::string subcommand, output, state, error;
  } cases[] = {
      {"log", "abc\0short\0"s, GitState(repo.dir(), "commits"),
       "cannot parse Git history for repository " + repo.dir() +
           ": expected five fields with a full object id, got \"abc\\x00short\\x00\""},
      {"log", std::string(40, 'b') + "\0\0d\0n\0e\0s\0"s, GitState(repo.dir(), "commit", id),
       "cannot parse Git commit " + id + " in repository " + repo.dir() +
           ": expected six metadata fields, got \"" + std::string(40, 'b') +
           "\\x00\\x00d\\x00n\\x00e\\x00s\\x00\""},
      {"ls-tree", "100644 blob 5 a.txt\0"s, GitState(repo.dir(), "committed"),
       "cannot parse committed file entry in repository " + repo.dir() +
           ": expected mode, type, object id, size and path, got \"100644 blob 5 a.txt\""},
      {"status", "?? \0"s, GitState(repo.dir(), "untracked"),
       "cannot parse Git working-tree status for repository " + repo.dir() +
           ": expected an XY status, space and path, got \"?? \""},
  };
  // The history case and the commit case both write log.out; each view runs after its own Put, so
  // it reads its own case's bytes.
  for (const auto& c : cases) {
    git.Put(c.subcommand + ".out", c.output);
    OpenedView o = OpenGitView(c.state, git.Options());
    EXPECT_EQ(o.listing, ErrorListing(c.error));
    EXPECT_THAT(o.p->Stderr(),
                StartsWith("Git driver could not read repository \"" + repo.dir() + "\" view \""));
    // The error line appears twice in a row on standard error, after a prefix naming the
    // repository and the view.
    EXPECT_THAT(o.p->Stderr(), HasSubstr(c.error + "\n" + c.error + "\n"));
  }

  // The commit's metadata reads, but its changed files come in an odd count.
  git.Put("log.out", id + "\0\0d\0n\0e\0s\0"s);
  // "M\0a.txt\0D\0" splits at each NUL into three fields, M, a.txt and D. The last status has no
  // path, which leaves an odd count.
  git.Put("diff-tree.out", "M\0a.txt\0D\0"s);
  EXPECT_EQ(OpenGitView(GitState(repo.dir(), "commit", id), git.Options()).listing,
            ErrorListing("cannot parse changed files in repository " + repo.dir() +
                         ": expected status/path pairs, got 3 NUL-separated fields"));

  // A relative top-level path is refused. The document keeps its trailing slash, and the message
  // quotes it as given.
  git.Put("toplevel", "relative/top\n");
  EXPECT_EQ(
      OpenGitView(repo.dir() + "/", git.Options()).listing,
      ErrorListing("cannot open Git repository \"" + repo.dir() +
                   "/\": git rev-parse returned non-absolute top-level path \"relative/top\""));
}

TEST(GitDriver, NoProgramThatTheRepositoryNamesEverRuns) {
  TestRepo repo;
  const std::string ran = repo.root() + "/ran";
  const std::string marker = repo.root() + "/marker";
  // Any run of this script appends its own path and arguments to "ran" and exits 1. An empty "ran"
  // after the walk therefore shows that nothing named by the repository's configuration ran.
  std::ofstream(marker) << "#!/bin/sh\necho \"$0 $*\" >>'" << ran << "'\nexit 1\n";
  ::chmod(marker.c_str(), 0700);

  // A submodule whose own configuration names a filter, with a change of its own.
  TestRepo sub;
  sub.Write(".gitattributes", "* filter=inner\n");
  sub.Write("s.txt", "sub\n");
  sub.Commit("sub");
  repo.Write(".gitattributes", "* filter=x\n*.md filter=a=b\n");
  repo.Write("a.txt", "committed\n");
  repo.Write("b.md", "markdown\n");
  repo.Git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.dir(), "mod"});
  const std::string first = repo.Commit("first");
  repo.Git({"-C", "mod", "config", "filter.inner.clean", marker + " inner"});
  repo.Write("mod/s.txt", "bus\n");

  // Both filter names, including one that holds "=", get clean, smudge and process commands that
  // point at the marker. "required" makes git fail, instead of passing the content through, if
  // such a filter fails.
  for (const std::string name : {"x", "a=b"}) {
    for (const std::string key : {"clean", "smudge", "process"}) {
      repo.Git({"config", std::string("filter.").append(name).append(".").append(key),
                std::string(marker).append(" ").append(key)});
    }
    repo.Git({"config", "filter." + name + ".required", "true"});
  }
  // The fsmonitor hook, signature display on log and the signing program all name the marker too.
  repo.Git({"config", "core.fsmonitor", marker});
  repo.Git({"config", "log.showSignature", "true"});
  repo.Git({"config", "gpg.program", marker});
  // A signed commit on top, so that showing it would check the signature.
  const std::string raw =
      "tree " + std::string(util::TrimSpace(repo.Git({"rev-parse", "HEAD^{tree}"}))) + "\nparent " +
      first +
      "\nauthor A <a@example.com> 1700000000 +0000\ncommitter A <a@example.com> 1700000000 +0000\n"
      "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP "
      "SIGNATURE-----\n\nsigned\n";
  // The raw commit, carrying a gpgsig header, is written straight into the object store, and main
  // is moved onto it. git commit is never involved, so nothing checks or makes a signature.
  const std::string objects = repo.root() + "/signed-commit";
  std::ofstream(objects, std::ios::binary) << raw;
  const std::string signedId(
      util::TrimSpace(repo.Git({"hash-object", "-t", "commit", "-w", objects})));
  repo.Git({"update-ref", "refs/heads/main", signedId});
  // Same size, new bytes: status must hash the file to tell.
  repo.Write("a.txt", "COMMITTED\n");
  repo.Write("b.md", "MARKDOWN\n");
  repo.Write("new.txt", "untracked\n");
  ::unlink(ran.c_str());

  WalkedViews w;
  // Every view reachable from the repository row is opened and read; only after that walk is the
  // log checked.
  WalkGitViews(repo.dir(), "repo", &w);
  std::ifstream log(ran);
  std::string runs((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(runs, "") << "programs named by the repository ran";

  // The views list what git lists when no such program runs.
  EXPECT_THAT(RowNames(w.views["repo"]),
              ::testing::Contains("HEAD: " + signedId.substr(0, 12) + " signed"));
  EXPECT_THAT(RowNames(w.views["repo / [unstaged changes]"]),
              ::testing::UnorderedElementsAre("modified: a.txt", "modified: b.md"));
  EXPECT_EQ(w.bytes["repo / [unstaged changes] / modified: a.txt"], "COMMITTED\n");
  EXPECT_THAT(RowNames(w.views["repo / [untracked files]"]),
              ::testing::ElementsAre("untracked: new.txt"));
  EXPECT_EQ(w.bytes["repo / [committed files at HEAD] / a.txt"], "committed\n");
  // The submodule's entry in HEAD's tree is a row that serves no bytes.
  EXPECT_EQ(w.bytes["repo / [committed files at HEAD] / submodule: mod"], "");
  // The submodule's own changes are its repository's to show: its row opens
  // there. Its new commits would still show here.
  EXPECT_THAT(RowNames(w.views["repo / [all uncommitted changes]"]),
              ::testing::Not(::testing::Contains("unstaged modified: mod")));
  EXPECT_EQ(w.views.count("repo / [commits]"), 1u);
  // The history holds at least the first commit and the signed one on top of it.
  EXPECT_GE(w.views["repo / [commits]"].size(), 2u);
}

TEST(GitDriver, NamesGitCouldReadAsRevisionsStagesOrPathsListAndServeExactly) {
  // The loop runs twice, once with HEAD as a folder holding a file and once with HEAD as a plain
  // file, since git could read either as a revision.
  for (const bool headIsAFolder : {true, false}) {
    TestRepo repo;
    repo.Write("a.txt", "plain a\n");
    const std::string first = repo.Commit("first");
    // Names such as "0:a.txt", "1:x", "HEAD:a.txt" and the full id of a commit are what git would
    // take as a stage, a revision or an object. Each must serve the file of that name and not
    // whatever git would resolve it to.
    repo.Write("0:a.txt", "zero colon\n");
    repo.Write("1:x", "one colon\n");
    repo.Write("HEAD:a.txt", "head colon\n");
    repo.Write(first, "named as a commit\n");
    repo.Write(headIsAFolder ? "HEAD/inside" : "HEAD", "head entry\n");
    const std::string second = repo.Commit("second");
    // This file is named after the second commit's id and is only staged, so it appears under
    // staged changes and not in HEAD's tree.
    repo.Write(second, "named as this commit\n");
    repo.Git({"add", second});
    const std::string head = headIsAFolder ? "HEAD/inside" : "HEAD";

    WalkedViews w;
    WalkGitViews(repo.dir(), "repo", &w);
    EXPECT_THAT(RowNames(w.views["repo"]), ::testing::Contains("branch: main")) << head;
    const std::map<std::string, std::string> want = {
        {"repo / [committed files at HEAD] / a.txt", "plain a\n"},
        {"repo / [committed files at HEAD] / 0:a.txt", "zero colon\n"},
        {"repo / [committed files at HEAD] / 1:x", "one colon\n"},
        {"repo / [committed files at HEAD] / HEAD:a.txt", "head colon\n"},
        {"repo / [committed files at HEAD] / " + first, "named as a commit\n"},
        {"repo / [committed files at HEAD] / " + head, "head entry\n"},
        {"repo / [staged changes] / added: " + second, "named as this commit\n"},
    };
    for (const auto& [key, bytes] : want) EXPECT_EQ(w.bytes[key], bytes) << key;
    // Each commit's view opens and serves its files.
    int commits = 0;
    // Across the commit views, "1:x" is added by the second commit and "a.txt" by the first. Each
    // is counted once, so exactly two matches show that both commits opened and served their
    // files.
    for (const auto& [key, bytes] : w.bytes) {
      if (key.find("/ [commits] /") == std::string::npos) continue;
      if (key.ends_with("/ added: 1:x")) {
        EXPECT_EQ(bytes, "one colon\n");
        ++commits;
      }
      if (key.ends_with("/ added: a.txt")) {
        EXPECT_EQ(bytes, "plain a\n");
        ++commits;
      }
    }
    EXPECT_EQ(commits, 2) << head;
  }
}

TEST(GitDriver, EveryRowIsServedByTheNameItsListingWasWrittenWith) {
  using namespace std::string_literals;
  // The host asks for a row by its name as the listing's JSON wrote it, each
  // byte that is not UTF-8 as U+FFFD.
  const std::string fffd = "\xef\xbf\xbd";
  TestRepo repo;
  repo.Write("caf\xe9.txt", "cafe, Latin-1\n");
  repo.Write("na\xefve.txt", "naive, Latin-1\n");
  repo.Write("\xff\xfe", "two bad bytes\n");
  // As old histories hold them: Latin-1 bytes and no encoding header, which
  // `git commit` would not write.
  repo.Git({"add", "-A"});
  // The commit is built by hand with Latin-1 author and subject bytes and no encoding header, then
  // written with hash-object, and main is moved to it.
  const std::string raw = "tree " + std::string(util::TrimSpace(repo.Git({"write-tree"}))) +
                          "\nauthor Jos\xe9 <jose@example.com> 1700000000 +0000\n"
                          "committer Jos\xe9 <jose@example.com> 1700000000 +0000\n\nr\xe9sum\xe9\n";
  std::ofstream(repo.root() + "/latin1-commit", std::ios::binary) << raw;
  repo.Git({"update-ref", "refs/heads/main",
            std::string(util::TrimSpace(
                repo.Git({"hash-object", "-t", "commit", "-w", repo.root() + "/latin1-commit"})))});
  // After that commit, caf\xe9.txt is changed but left unstaged, st\xe9.txt is staged and
  // un\xe9.txt stays untracked, so each working-tree view has a Latin-1 row.
  repo.Write("caf\xe9.txt", "cafe, changed\n");
  repo.Write("st\xe9.txt", "staged, Latin-1\n");
  repo.Git({"add", "st\xe9.txt"});
  repo.Write("un\xe9.txt", "untracked, Latin-1\n");

  WalkedViews w;
  WalkGitViews(repo.dir(), "repo", &w);
  // No view or row failed anywhere in the walk.
  EXPECT_THAT(w.errors, ::testing::IsEmpty());
  const std::map<std::string, std::string> want = {
      {"[committed files at HEAD] / caf" + fffd + ".txt", "cafe, Latin-1\n"},
      {"[committed files at HEAD] / na" + fffd + "ve.txt", "naive, Latin-1\n"},
      {"[committed files at HEAD] / " + fffd + fffd, "two bad bytes\n"},
      {"[staged changes] / added: st" + fffd + ".txt", "staged, Latin-1\n"},
      {"[unstaged changes] / modified: caf" + fffd + ".txt", "cafe, changed\n"},
      {"[untracked files] / untracked: un" + fffd + ".txt", "untracked, Latin-1\n"},
      {"[all uncommitted changes] / staged added: st" + fffd + ".txt", "staged, Latin-1\n"},
      {"[all uncommitted changes] / untracked: un" + fffd + ".txt", "untracked, Latin-1\n"},
  };
  for (const auto& [key, bytes] : want) EXPECT_EQ(w.bytes["repo / " + key], bytes) << key;
  // The commit of a Latin-1 author and subject opens, and serves its files.
  const std::vector<Resource>& commits = w.views["repo / [commits]"];
  ASSERT_EQ(commits.size(), 1u);
  // The commit row ends with the author and the subject joined by an em dash, each Latin-1 byte
  // shown as U+FFFD.
  EXPECT_THAT(commits[0].name,
              ::testing::EndsWith(" Jos" + fffd + " \u2014 r" + fffd + "sum" + fffd));
  const std::string commit = "repo / [commits] / " + commits[0].name;
  EXPECT_THAT(RowNames(w.views[commit]),
              ::testing::Contains("author: Jos" + fffd + " <jose@example.com>"));
  EXPECT_EQ(w.bytes[commit + " / added: caf" + fffd + ".txt"], "cafe, Latin-1\n");
}

TEST(GitDriver, NamesWrittenAlikeServeTheFirstListedAsTheDirectoryDriverDoes) {
  // Three names are listed alike as "caf" U+FFFD ".txt". One of them really contains U+FFFD, and
  // the other two hold single bytes that are not UTF-8.
  TestRepo repo;
  repo.Write("caf\xe8.txt", "e grave\n");
  repo.Write("caf\xe9.txt", "e acute\n");
  repo.Write("caf\xef\xbf\xbd.txt", "a replacement character of its own\n");
  repo.Commit("three names written alike");
  OpenedView o = OpenGitView(GitState(repo.dir(), "committed"));
  const std::string written = "caf\xef\xbf\xbd.txt";
  // git lists paths in byte order, so \xe8 comes before \xe9 and before the UTF-8 bytes. The
  // written name therefore serves "e grave", the first of the three.
  EXPECT_EQ(o.p->Range(written).value(), "e grave\n");  // the first of them in the listing
}

TEST(GitDriver, SubmodulesInTheWorkingTreeViewsAreListedAsTheTreeOfHEADListsThem) {
  TestRepo sub;
  sub.Commit("sub");
  TestRepo repo;
  repo.Write("a.txt", "a\n");
  repo.Commit("first");
  repo.Git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.dir(), "mod"});

  const auto rows = [&](std::string_view view) {
    return itest::GitViewRows(GitState(repo.dir(), view));
  };
  // In each of these views a submodule is a kv row of size 0, named "submodule: " followed by its
  // path.
  const Resource submodule{"submodule: mod", "kv", 0};
  // Staged as new,
  EXPECT_THAT(rows("staged"), ::testing::Contains(submodule));
  EXPECT_THAT(rows("uncommitted"), ::testing::Contains(submodule));
  // then with a new commit of its own, not staged,
  repo.Commit("with the submodule");
  // A new commit inside the submodule's checkout moves it away from what the superproject records,
  // without staging that change.
  sub.GitIn(repo.dir() + "/mod", {"commit", "-q", "--allow-empty", "-m", "sub 2"});
  EXPECT_THAT(rows("unstaged"), ::testing::ElementsAre(submodule));
  EXPECT_THAT(rows("uncommitted"), ::testing::Contains(submodule));
  // and staged.
  repo.Git({"add", "mod"});
  EXPECT_THAT(rows("staged"), ::testing::ElementsAre(submodule));

  // Not a submodule: a repository of its own inside the working tree.
  repo.Init(repo.dir() + "/nested");
  // The nested repository gets a commit of its own, but the outer repository never adds it as a
  // submodule.
  repo.GitIn(repo.dir() + "/nested", {"commit", "-q", "--allow-empty", "-m", "n"});

  // The nested repository is an untracked row whose read fails.
  OpenedView untracked = OpenGitView(GitState(repo.dir(), "untracked"));
  // The nested repository is listed as untracked with a trailing slash. Reading it fails because
  // it is a directory, whose mode the error quotes.
  auto reply = untracked.p->RangeReply("untracked: nested/");
  ASSERT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(reply->bytes, "");
  EXPECT_EQ(reply->error, "cannot read working-tree path \"nested/\" from repository " +
                              repo.dir() +
                              ": expected a regular file or symbolic link, got mode drwx------");
}

TEST(GitDriver, RepositoryPathsAreTakenByteForByte) {
  // Three sibling repositories are made: a plain name, the same name with a trailing blank, and a
  // name that is not UTF-8. Each has one empty commit whose subject tells them apart.
  TestRepo repo(false);
  const std::string plain = repo.root() + "/proj", blank = repo.root() + "/proj ",
                    odd = repo.root() + "/caf\xe9";
  const std::map<std::string, std::string> subjects = {{plain, "the plain one"},
                                                       {blank, "the one with a blank"},
                                                       {odd, "the one that is not UTF-8"}};
  for (const auto& [dir, subject] : subjects) {
    repo.Init(dir);
    repo.GitIn(dir, {"commit", "-q", "--allow-empty", "-m", subject});
  }
  // A path with white space at its end is not its sibling without; one that
  // is not UTF-8 still opens every section, whose states carry its bytes.
  for (const std::string& dir : {blank, odd}) {
    WalkedViews w;
    WalkGitViews(dir, "repo", &w);
    ASSERT_FALSE(w.views["repo / [commits]"].empty()) << dir;
    // The newest commit's subject must be that repository's own. For the blank-ended path this
    // shows that the path was not trimmed onto "proj".
    EXPECT_THAT(w.views["repo / [commits]"][0].name, ::testing::EndsWith(subjects.at(dir)));
    // Only empty commits were made, so there is nothing staged in any of the repositories.
    EXPECT_THAT(w.views["repo / [staged changes]"], ::testing::IsEmpty());
  }
}

}  // namespace
