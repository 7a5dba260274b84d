/*
 * Builds the fixture in temporary directories and inspects it with a small git helper. The tests
 * check the branch, history, status and file content. They also check that a user's default branch
 * and GIT_DIR-style variables cannot redirect the fixture, and they check the exact error texts
 * when git fails or is missing. ScopedEnv changes one process variable for a test and restores it
 * afterwards, which is how these tests imitate a user's shell.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "git_selftest/git_selftest.h"
#include "tests/support/driver_process.h"
#include "util/process.h"

namespace git_selftest {
namespace {

// Sets a variable for the test's lifetime, then puts back what was there.
class ScopedEnv {
 public:
  // The old value is copied before setenv because the pointer getenv returns may not keep it
  // afterwards.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is stored, so the name must outlive the object. The tests pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// git's standard output in `dir`, trimmed of its last newline.
std::string git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  // The helper strips the three variables the second test sets, so it reads the named directory
  // rather than the repository those variables point at.
  opt.env = process::EnvironWithout({"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"});
  std::string out;
  auto st = process::Run(
      process::LookPath("git").value(), argv, opt, [&](std::string_view s) { out += s; },
      [](std::string_view) {});
  // argv[3] is the first element of args, named in the failure message.
  EXPECT_TRUE(st.ok() && st->success()) << argv[3];
  // Only the final newline is trimmed, so multi-line output keeps its inner newlines.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PrepareGitFixture, BuildsTheTwoRepositories) {
  itest::TempDir tmp;
  // A user whose configuration names another default branch still gets main.
  const std::string home = tmp.Mkdir("home");
  tmp.Write("home/.gitconfig", "[init]\n\tdefaultBranch = trunk\n");
  ScopedEnv h("HOME", home);
  const std::string fixture = tmp.Mkdir("fixture");

  auto repo = prepareGitFixture(fixture);
  ASSERT_TRUE(repo.ok()) << repo.text();
  EXPECT_EQ(*repo, fixture + "/repository");
  EXPECT_EQ(git(*repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  // git log lists newest first, so Second comes before Initial.
  EXPECT_EQ(git(*repo, {"log", "--format=%s|%an|%cn"}),
            "Second Git fixture|Quorvane Self Test|Quorvane Self Test\n"
            "Initial Git fixture|Quorvane Self Test|Quorvane Self Test");
  EXPECT_EQ(git(*repo, {"status", "--porcelain"}),
            " M committed.txt\nA  staged.txt\n?? untracked.txt");
  EXPECT_EQ(git(*repo, {"show", "HEAD:committed.txt"}), "committed version");

  const std::string unborn = fixture + "/unborn";
  EXPECT_EQ(git(unborn, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git(unborn, {"status", "--porcelain"}), "");

  // Both directories must be new.
  EXPECT_EQ(prepareGitFixture(fixture).text(), "cannot create Git self-test repository " + *repo +
                                                   ": mkdir " + *repo + ": file exists");
}

TEST(PrepareGitFixture, NeverCommitsIntoTheRepositoryNamedByTheEnvironment) {
  itest::TempDir tmp;
  const std::string other = tmp.Mkdir("other");
  // This repository is the one the environment will name. If the fixture's git obeyed GIT_DIR, its
  // commits would land here and rev-list --all would not be empty.
  git(other, {"-c", "init.defaultBranch=main", "init", "--quiet"});
  ScopedEnv dir("GIT_DIR", other + "/.git");
  ScopedEnv tree("GIT_WORK_TREE", other);
  ScopedEnv index("GIT_INDEX_FILE", other + "/.git/index");

  auto repo = prepareGitFixture(tmp.Mkdir("fixture"));
  ASSERT_TRUE(repo.ok()) << repo.text();
  EXPECT_EQ(git(*repo, {"rev-list", "--count", "HEAD"}), "2");
  EXPECT_EQ(git(other, {"status", "--porcelain"}), "");
  EXPECT_EQ(git(other, {"rev-list", "--all"}), "");
}

TEST(RunFixtureGit, ReportsWhatFailed) {
  itest::TempDir tmp;
  const std::string dir = tmp.Mkdir("r");
  // The argument with a space appears unquoted in the message, because the arguments are only
  // joined with spaces.
  auto bad = runFixtureGit(dir, {"no-such-subcommand", "x y"});
  // rfind at position 0 tests for a prefix, so the rest of git's message is not compared.
  EXPECT_EQ(bad.text().rfind(
                "cannot prepare Git self-test repository " + dir +
                    ": git no-such-subcommand x y failed with exit status 1 and output \"git: "
                    "'no-such-subcommand' is not a git command.",
                0),
            0u)
      << bad.text();

  // A PATH holding only an empty directory makes the lookup fail, so the first step, init, reports
  // it with empty output.
  ScopedEnv path("PATH", tmp.Mkdir("empty-bin"));
  EXPECT_EQ(prepareGitFixture(tmp.Mkdir("fixture")).text(),
            "cannot prepare Git self-test repository " + tmp.path() +
                "/fixture/repository: git -c init.defaultBranch=main init --quiet failed with "
                "exec: \"git\": "
                "executable file not found in $PATH and output \"\"");
}

}  // namespace
}  // namespace git_selftest
