// Commits browsed through the real host list the fields git holds for them,
// each read by a `git log` of its own: whatever bytes an author's name, e-mail
// or subject hold, and for the whole history of this project.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/api_json.h"
#include "tests/support/git_host.h"
#include "tests/support/http_client.h"
#include "util/paths.h"
#include "util/text.h"

namespace {

using git_driver::testing::TestRepo;
using itest::ApiRow;
using itest::HostOnRepo;

// The history of HEAD as git holds it, newest first, one run per field.
struct History {
  std::vector<std::string> id, abbrev, date, name, email, subject, parents;
};

// One line per commit; no field read here can hold a line feed.
std::vector<std::string> FieldOfEach(TestRepo& repo, std::string_view placeholder) {
  const std::string out = repo.Git({"log", "--format=" + std::string(placeholder), "--"});
  std::vector<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

History ReadHistory(TestRepo& repo) {
  History h{FieldOfEach(repo, "%H"),  FieldOfEach(repo, "%h"),  FieldOfEach(repo, "%aI"),
            FieldOfEach(repo, "%an"), FieldOfEach(repo, "%ae"), FieldOfEach(repo, "%s"),
            FieldOfEach(repo, "%P")};
  for (const auto* field : {&h.abbrev, &h.date, &h.name, &h.email, &h.subject, &h.parents}) {
    EXPECT_EQ(field->size(), h.id.size());
    if (field->size() != h.id.size()) return {};
  }
  return h;
}

std::vector<std::string> Names(const std::optional<std::vector<ApiRow>>& rows, size_t n = -1) {
  std::vector<std::string> names;
  if (!rows) return names;
  for (const ApiRow& r : *rows) {
    if (names.size() == n) break;
    names.push_back(r.name);
  }
  return names;
}

// The rows of a commit's view; its driver is stopped after, so that opening
// many commits leaves no driver behind for each.
std::optional<std::vector<ApiRow>> OpenOnce(HostOnRepo& h, const ApiRow& row) {
  auto r =
      itest::HttpPost(h.url, "/api/autoLoad", R"({"handle":")" + row.handle + R"(","kind":"git"})");
  EXPECT_TRUE(r.ok()) << r.text();
  if (!r.ok()) return std::nullopt;
  EXPECT_EQ(r->status, 200) << r->body;
  auto stop = itest::HttpPost(h.url, "/api/unload",
                              R"({"session":")" + itest::TextMember(r->body, "session") + R"("})");
  EXPECT_TRUE(stop.ok() && stop->body.find(R"("stopped":true)") != std::string::npos)
      << (stop.ok() ? stop->body : stop.text());
  return itest::RowsOf(r->body);
}

// The history view lists every commit of `git`; each commit at `opened` (an
// index into it) opens to its metadata.
void ExpectListedAsGitHoldsThem(HostOnRepo& h, const History& git,
                                const std::vector<size_t>& opened) {
  ASSERT_FALSE(git.id.empty());
  const ApiRow commitsRow = itest::RowNamed(h.Open(h.repo), "[commits]");
  ASSERT_EQ(commitsRow.kind, "git");
  const auto history = h.Open(commitsRow);
  std::vector<std::string> want;
  for (size_t i = 0; i < git.id.size(); ++i) {
    want.push_back(
        fmt::format("{} {} {} \u2014 {}", git.abbrev[i], git.date[i], git.name[i], git.subject[i]));
  }
  EXPECT_EQ(Names(history), want);
  ASSERT_EQ(Names(history).size(), want.size());

  for (size_t i : opened) {
    const std::vector<std::string> meta = {
        "commit: " + git.id[i],
        "parents: " + (git.parents[i].empty() ? "none; root commit" : git.parents[i]),
        "author: " + git.name[i] + " <" + git.email[i] + ">",
        "date: " + git.date[i],
        "subject: " + git.subject[i],
    };
    EXPECT_EQ(Names(OpenOnce(h, (*history)[i]), meta.size()), meta) << git.id[i];
  }
}

TEST(GitCommitFields, ASeparatorByteInANameEmailOrSubjectMovesNoField) {
  TestRepo repo;
  repo.Commit("plain root");
  const struct {
    std::string author, subject;
  } commits[] = {
      {"Ann\x1f"
       "Evil <ann@example.invalid>",
       "name holds the separator"},
      {"Bob <bob\x1f"
       "evil@example.invalid>",
       "e-mail holds the separator"},
      {"Cy <cy@example.invalid>", "subject \x1f holds \x1f the separator"},
      {"Di\x1f <\x1f"
       "di@example.invalid>",
       "\x1f all three \x1f"},
  };
  for (const auto& c : commits) {
    repo.Git({"commit", "-q", "--allow-empty", "--author=" + c.author, "-m", c.subject});
  }
  const History git = ReadHistory(repo);
  // What is read is what was written: the separator is in the fields themselves.
  ASSERT_EQ(git.name.size(), 5u);
  EXPECT_EQ(git.name[3],
            "Ann\x1f"
            "Evil");
  EXPECT_EQ(git.email[2],
            "bob\x1f"
            "evil@example.invalid");

  HostOnRepo h(repo);
  ExpectListedAsGitHoldsThem(h, git, {0, 1, 2, 3, 4});
}

// A history of many authors, merges and subjects: this project's own, when
// its sources are a Git checkout.
TEST(GitCommitFields, ThisProjectsHistoryListsAsGitHoldsIt) {
  TestRepo repo(false);
  auto resolved = paths::EvalSymlinks(QUORVANE_SOURCE_DIR);
  const std::string source = resolved.ok() ? *resolved : QUORVANE_SOURCE_DIR;
  const std::string top(util::TrimSpace(
      repo.GitIn(source, {"rev-parse", "--path-format=absolute", "--show-toplevel"}, false)));
  if (top != source) GTEST_SKIP() << source << " is not the top of a Git checkout";
  repo.GitIn(repo.root(),
             {"-c", "protocol.file.allow=always", "clone", "-q", "--no-local", source, repo.dir()});
  const History git = ReadHistory(repo);
  ASSERT_FALSE(git.id.empty());

  // Each commit opened starts a driver and three runs of git: a sample, of the
  // newest, the root, the merges among the newest 25 and every 50th.
  std::vector<size_t> opened;
  for (size_t i = 0; i < git.id.size(); ++i) {
    const bool merge = git.parents[i].find(' ') != std::string::npos;
    if (i + 1 == git.id.size() || (merge && i < 25) || i % 50 == 0) opened.push_back(i);
  }
  itest::HostOptions opt;
  opt.env["QUORVANE_GIT_MAX_RESULTS"] = std::to_string(git.id.size());
  HostOnRepo h(repo, opt);
  ExpectListedAsGitHoldsThem(h, git, opened);
}

}  // namespace
