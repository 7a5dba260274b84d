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
#include "util/json.h"
#include "util/text.h"

namespace {

using driverlib::Resource;
using git_driver::testing::TestRepo;
using itest::DriverProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string State(const std::string& repo, std::string_view view, std::string_view revision = {}) {
  std::string s = R"({"repository":")" + repo + R"(","view":")" + std::string(view) + '"';
  if (!revision.empty()) s += R"(,"revision":")" + std::string(revision) + '"';
  return s + "}";
}

// Starts the driver on `document` and returns it after its raw listing message.
struct Opened {
  std::unique_ptr<DriverProcess> p;
  std::string listing;
};
Opened Open(std::string_view document, const itest::DriverOptions& opt = {}) {
  Opened o{std::make_unique<DriverProcess>(std::vector<std::string>{"--driver", "git_driver"}, opt),
           ""};
  EXPECT_EQ(o.p->Next().value(), itest::kDocumentRequest);
  o.p->SendDocument(document);
  auto msg = o.p->Next();
  o.listing = msg.ok() ? *msg : "<" + msg.text() + ">";
  return o;
}

std::string ErrorListing(std::string_view message) {
  return R"({"resources":[{"name":)" + json::Quote(message) + R"(,"kind":"error","size":0}]})";
}

TEST(GitDriver, DirectoryRowOpensTheRepositoryViewAndServesMountStates) {
  TestRepo repo;
  repo.Write("sub/a.txt", "a");
  repo.Commit("first");
  for (const std::string& doc : {repo.dir(), repo.dir() + "/sub"}) {
    Opened o = Open(doc);
    EXPECT_THAT(o.listing, StartsWith(R"({"resources":[{"name":"repository: )" + repo.dir() +
                                      R"(","kind":"kv")"));
    EXPECT_THAT(o.listing, HasSubstr(R"({"name":"[conflicted files]","kind":"git","size":0}]})"));
    DriverProcess& p = *o.p;
    EXPECT_EQ(p.Range("[commits]", 5, 2).value(),
              State(repo.dir(), "commits"));         // whole, whatever the range
    EXPECT_EQ(p.Range("branch: main").value(), "");  // a kv row serves nothing
    EXPECT_EQ(p.Range("never listed").value(), "");
    EXPECT_EQ(p.Range("").value(), "");
    p.Send(R"({"cmd":"stat","child":"[commits]"})");  // no reply to this one
    EXPECT_EQ(p.Range("[untracked files]").value(), State(repo.dir(), "untracked"));
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr(), "");
  }
}

TEST(GitDriver, EmptyListingsAreNullForNoHistoryAndEmptyForAWorkingTreeView) {
  TestRepo repo;
  EXPECT_EQ(Open(State(repo.dir(), "commits")).listing, R"({"resources":null})");
  EXPECT_EQ(Open(State(repo.dir(), "committed")).listing, R"({"resources":null})");
  EXPECT_EQ(Open(State(repo.dir(), "staged")).listing, R"({"resources":[]})");
}

TEST(GitDriver, FileRowsServeTheIndexTheCommitAndTheWorkingTree) {
  TestRepo repo;
  repo.Write("f.txt", "committed bytes");
  const std::string id = repo.Commit("c");
  repo.Write("f.txt", "staged bytes");
  repo.Git({"add", "f.txt"});
  repo.Write("f.txt", "working bytes");
  repo.Write("untracked.txt", "untracked bytes");
  repo.Symlink("../../outside/target", "link");

  Opened staged = Open(State(repo.dir(), "staged"));
  EXPECT_EQ(staged.listing,
            R"({"resources":[{"name":"modified: f.txt","kind":"text","size":-1}]})");
  EXPECT_EQ(staged.p->Range("modified: f.txt").value(), "staged bytes");
  EXPECT_EQ(staged.p->Range("modified: f.txt", 7, 3).value(), "byt");
  EXPECT_EQ(staged.p->Range("modified: f.txt", 12).value(), "");

  Opened commit = Open(State(repo.dir(), "commit", id));
  EXPECT_THAT(commit.listing, HasSubstr(R"({"name":"added: f.txt","kind":"text","size":-1})"));
  EXPECT_EQ(commit.p->Range("added: f.txt").value(), "committed bytes");

  Opened untracked = Open(State(repo.dir(), "untracked"));
  EXPECT_EQ(untracked.listing,
            R"({"resources":[{"name":"untracked: link","kind":"file","size":20},)"
            R"({"name":"untracked: untracked.txt","kind":"text","size":15}]})");
  EXPECT_EQ(untracked.p->Range("untracked: link").value(), "../../outside/target");
  // Read again for every request: a file removed since the listing serves the reason.
  ::unlink((repo.dir() + "/untracked.txt").c_str());
  const std::string gone = "cannot read working-tree file \"untracked.txt\" from repository " +
                           repo.dir() + ": expected the path to exist, got: lstat " + repo.dir() +
                           "/untracked.txt: no such file or directory";
  EXPECT_EQ(untracked.p->Range("untracked: untracked.txt", 5, 2).value(),
            gone);  // whole, whatever the range
  EXPECT_EQ(untracked.p->Range("untracked: link").value(), "../../outside/target");
  EXPECT_EQ(untracked.p->Wait(), 0);
  EXPECT_EQ(untracked.p->Stderr(), "Git driver could not serve repository \"" + repo.dir() +
                                       "\" file \"untracked.txt\" from worktree: " + gone + "\n");
}

TEST(GitDriver, OutputLimitBoundsEveryRowsBytes) {
  TestRepo repo;
  // Just room for the top-level lookup, which names the repository and a newline.
  const size_t limit = repo.dir().size() + 1;
  const itest::DriverOptions opt{.cwd = "",
                                 .env = {{"QUORVANE_GIT_MAX_OUTPUT_BYTES", std::to_string(limit)}}};
  repo.Write("exact.txt", "x");
  repo.Write("large.txt", "x");
  repo.Commit("c");
  repo.Write("exact.txt", std::string(limit, 'e'));
  repo.Write("large.txt", std::string(limit + 1, 'l'));
  Opened o = Open(State(repo.dir(), "unstaged"), opt);
  EXPECT_EQ(o.p->Range("modified: exact.txt").value(), std::string(limit, 'e'));
  EXPECT_EQ(o.p->Range("modified: large.txt").value(),
            "cannot read working-tree file \"large.txt\" from repository " + repo.dir() +
                ": file size " + std::to_string(limit + 1) +
                " exceeds QUORVANE_GIT_MAX_OUTPUT_BYTES=" + std::to_string(limit));
  repo.Git({"add", "large.txt"});
  Opened staged = Open(State(repo.dir(), "staged"), opt);
  EXPECT_EQ(staged.p->Range("modified: large.txt").value(),
            "Git show --no-textconv :0:large.txt -- produced " + std::to_string(limit + 1) +
                " stdout bytes while reading repository " + repo.dir() +
                ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=" + std::to_string(limit));
  // The listings are bounded too: ls-tree prints more than that for two files.
  EXPECT_THAT(Open(State(repo.dir(), "committed"), opt).listing,
              HasSubstr("Git ls-tree -r -z -l HEAD -- produced "));

  const itest::DriverOptions tiny{.cwd = "", .env = {{"QUORVANE_GIT_MAX_OUTPUT_BYTES", "1"}}};
  EXPECT_EQ(
      Open(repo.dir(), tiny).listing,
      ErrorListing(
          "cannot open Git repository \"" + repo.dir() +
          "\": expected a non-bare working tree, got: Git rev-parse --show-toplevel produced " +
          std::to_string(limit) + " stdout bytes while reading repository " + repo.dir() +
          ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=1"));
}

TEST(GitDriver, DocumentAndSettingFailuresAreTheOneErrorRow) {
  TestRepo repo;
  repo.Commit("c");
  const std::string state = State(repo.dir(), "repository");
  const std::string exact = state + std::string(16384 - state.size(), ' ');
  EXPECT_THAT(Open(exact).listing, StartsWith(R"({"resources":[{"name":"repository: )"));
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
  for (const auto& c : cases) {
    Opened o = Open(c.doc, {.cwd = "", .env = c.env});
    EXPECT_EQ(o.listing, ErrorListing(c.error)) << c.doc.size();
    EXPECT_EQ(o.p->Next().text(), "EOF");  // nothing is served after an error row
    EXPECT_EQ(o.p->Stderr(), c.error + "\n");
  }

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
  explicit FakeGit(const TestRepo& repo) : dir_(repo.root() + "/fake") {
    ::mkdir(dir_.c_str(), 0700);
    Put("git",
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "while [ \"$1\" != -C ]; do shift; done; shift 2\n"  // the fixed options and the repository
        "if [ \"$1 $2\" = 'rev-parse --show-toplevel' ]; then cat \"$here/toplevel\"; exit 0; fi\n"
        "cat \"$here/$1.out\"\n");
    ::chmod((dir_ + "/git").c_str(), 0700);
    Put("toplevel", repo.dir() + "\n");
  }
  void Put(std::string_view name, std::string_view bytes) {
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
  git.Put("log.out", "abc\x1fshort\0"s);
  git.Put("show.out", std::string(40, 'b') +
                          "\x1f\x1f"
                          "d\x1f"
                          "n\x1f"
                          "e\x1f"
                          "s\n");
  git.Put("ls-tree.out", "100644 blob 5 a.txt\0"s);
  git.Put("status.out", "?? \0"s);
  const struct {
    std::string state, error;
  } cases[] = {
      {State(repo.dir(), "commits"),
       "cannot parse Git history for repository " + repo.dir() +
           ": expected five fields with a full object id, got \"abc\\x1fshort\""},
      {State(repo.dir(), "commit", id), "cannot parse Git commit " + id + " in repository " +
                                            repo.dir() + ": expected six metadata fields, got \"" +
                                            std::string(40, 'b') +
                                            "\\x1f\\x1fd\\x1fn\\x1fe\\x1fs\\n\""},
      {State(repo.dir(), "committed"),
       "cannot parse committed file entry in repository " + repo.dir() +
           ": expected mode, type, object id, size and path, got \"100644 blob 5 a.txt\""},
      {State(repo.dir(), "untracked"), "cannot parse Git working-tree status for repository " +
                                           repo.dir() +
                                           ": expected an XY status, space and path, got \"?? \""},
  };
  for (const auto& c : cases) {
    Opened o = Open(c.state, git.Options());
    EXPECT_EQ(o.listing, ErrorListing(c.error));
    EXPECT_THAT(o.p->Stderr(),
                StartsWith("Git driver could not read repository \"" + repo.dir() + "\" view \""));
    EXPECT_THAT(o.p->Stderr(), HasSubstr(c.error + "\n" + c.error + "\n"));
  }

  // The commit's metadata reads, but its changed files come in an odd count.
  git.Put("show.out", id + "\x1f\x1f"
                           "d\x1f"
                           "n\x1f"
                           "e\x1f"
                           "s\n");
  git.Put("diff-tree.out", "M\0a.txt\0D\0"s);
  EXPECT_EQ(Open(State(repo.dir(), "commit", id), git.Options()).listing,
            ErrorListing("cannot parse changed files in repository " + repo.dir() +
                         ": expected status/path pairs, got 3 NUL-separated fields"));

  git.Put("toplevel", "relative/top\n");
  EXPECT_EQ(
      Open(repo.dir() + "/", git.Options()).listing,
      ErrorListing("cannot open Git repository \"" + repo.dir() +
                   "/\": git rev-parse returned non-absolute top-level path \"relative/top\""));
}

// Every view reachable from `document`, opened as the host opens them: a
// "git" row's bytes are the document of a new driver; every other row's bytes
// are read. Keys are the row names on the way down, joined by " / ".
struct Walked {
  std::map<std::string, std::vector<Resource>> views;
  std::map<std::string, std::string> bytes;
};
void Walk(const std::string& document, const std::string& at, Walked* out, int depth = 0) {
  DriverProcess p({"--driver", "git_driver"});
  EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
  p.SendDocument(document);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << at << ": " << rows.text();
  out->views[at] = *rows;
  for (const Resource& row : *rows) {
    auto bytes = p.Range(row.name);
    ASSERT_TRUE(bytes.ok()) << at << " / " << row.name << ": " << bytes.text();
    const std::string key = at + " / " + row.name;
    if (row.kind == "git" && depth < 2) {
      Walk(*bytes, key, out, depth + 1);
    } else {
      out->bytes[key] = *bytes;
    }
  }
}

std::vector<std::string> Names(const std::vector<Resource>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const Resource& r : rows) names.push_back(r.name);
  return names;
}

TEST(GitDriver, NoProgramThatTheRepositoryNamesEverRuns) {
  TestRepo repo;
  const std::string ran = repo.root() + "/ran";
  const std::string marker = repo.root() + "/marker";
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

  for (const std::string name : {"x", "a=b"}) {
    for (const std::string key : {"clean", "smudge", "process"}) {
      repo.Git({"config", std::string("filter.").append(name).append(".").append(key),
                std::string(marker).append(" ").append(key)});
    }
    repo.Git({"config", "filter." + name + ".required", "true"});
  }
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

  Walked w;
  Walk(repo.dir(), "repo", &w);
  std::ifstream log(ran);
  std::string runs((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(runs, "") << "programs named by the repository ran";

  // The views list what git lists when no such program runs.
  EXPECT_THAT(Names(w.views["repo"]),
              ::testing::Contains("HEAD: " + signedId.substr(0, 12) + " signed"));
  EXPECT_THAT(Names(w.views["repo / [unstaged changes]"]),
              ::testing::UnorderedElementsAre("modified: a.txt", "modified: b.md"));
  EXPECT_EQ(w.bytes["repo / [unstaged changes] / modified: a.txt"], "COMMITTED\n");
  EXPECT_THAT(Names(w.views["repo / [untracked files]"]),
              ::testing::ElementsAre("untracked: new.txt"));
  EXPECT_EQ(w.bytes["repo / [committed files at HEAD] / a.txt"], "committed\n");
  EXPECT_EQ(w.bytes["repo / [committed files at HEAD] / submodule: mod"], "");
  // The submodule's own changes are its repository's to show: its row opens
  // there. Its new commits would still show here.
  EXPECT_THAT(Names(w.views["repo / [all uncommitted changes]"]),
              ::testing::Not(::testing::Contains("unstaged modified: mod")));
  EXPECT_EQ(w.views.count("repo / [commits]"), 1u);
  EXPECT_GE(w.views["repo / [commits]"].size(), 2u);
}

TEST(GitDriver, NamesGitCouldReadAsRevisionsStagesOrPathsListAndServeExactly) {
  for (const bool headIsAFolder : {true, false}) {
    TestRepo repo;
    repo.Write("a.txt", "plain a\n");
    const std::string first = repo.Commit("first");
    repo.Write("0:a.txt", "zero colon\n");
    repo.Write("1:x", "one colon\n");
    repo.Write("HEAD:a.txt", "head colon\n");
    repo.Write(first, "named as a commit\n");
    repo.Write(headIsAFolder ? "HEAD/inside" : "HEAD", "head entry\n");
    const std::string second = repo.Commit("second");
    repo.Write(second, "named as this commit\n");
    repo.Git({"add", second});
    const std::string head = headIsAFolder ? "HEAD/inside" : "HEAD";

    Walked w;
    Walk(repo.dir(), "repo", &w);
    EXPECT_THAT(Names(w.views["repo"]), ::testing::Contains("branch: main")) << head;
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

TEST(GitDriver, RepositoryPathsAreTakenByteForByte) {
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
    Walked w;
    Walk(dir, "repo", &w);
    ASSERT_FALSE(w.views["repo / [commits]"].empty()) << dir;
    EXPECT_THAT(w.views["repo / [commits]"][0].name, ::testing::EndsWith(subjects.at(dir)));
    EXPECT_THAT(w.views["repo / [staged changes]"], ::testing::IsEmpty());
  }
}

}  // namespace
