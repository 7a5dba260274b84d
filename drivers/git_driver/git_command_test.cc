/*
 * Tests of the Git command layer, run against throwaway repositories made by TestRepo: settings
 * read from environment variables, the executable lookup, top-level resolution, runGit's bounds on
 * output, time and subcommands, the environment given to `git`, and the small output helpers.
 * Settings cases change the process environment through ScopedEnv, which puts each variable back
 * when its scope ends, so no case leaks into the next. Run tests build a gitConfig directly with
 * ConfigFor instead of resolveGitConfig, so each can shrink a limit, shorten the timeout or swap
 * the executable for a single run. Error texts are compared exactly or by prefix.
 */
#include "drivers/git_driver/git_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <fstream>

#include "drivers/driverlib/runtime.h"
#include "drivers/git_driver/test_repo.h"
#include "util/process.h"

namespace git_driver {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestRepo;

// Positional aggregate initialisation fills repository, executable, maxResults and maxOutputBytes
// in that order; timeout keeps its two-minute default and hostInput stays -1, so nothing is
// watched during these runs.
gitConfig ConfigFor(const TestRepo& repo, int64_t maxOutput = defaultGitMaxOutputBytes) {
  return gitConfig{repo.dir(), process::LookPath("git").value(), defaultGitMaxResults, maxOutput};
}

// Sets a variable for one scope.
class ScopedEnv {
 public:
  // The old value is read before anything changes, so the destructor can restore it; a null value
  // unsets the variable for the scope. name_ keeps the pointer, not a copy, so the name must
  // outlive the object, and every use in this file passes a string literal.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // A variable that was set before, even to an empty string, is set back; one that was absent is
  // removed. Objects declared later in a scope are destroyed first, so nested ScopedEnvs unwind in
  // reverse.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  // nullopt means the variable was absent, which differs from a variable set to an empty string.
  std::optional<std::string> old_;
};

// The same value goes to both count settings, so the int and int64 readers must agree on syntax:
// unset or empty gives the fallback 500, a leading plus sign is accepted, and INT64_MAX passes
// while one more is refused instead of wrapping. Zero, negatives, trailing letters, leading
// spaces, hex and digit separators are refused; only the wording differs ("positive integer"
// against "positive byte count").
TEST(GitSettings, CountsAreBoundedPositiveDecimals) {
  const struct {
    const char* value;
    // 0 can mark refusal because no accepted case yields 0.
    int64_t want;  // 0: refused
  } cases[] = {
      {nullptr, 500},
      {"", 500},
      {"+7", 7},
      {"7", 7},
      {"9223372036854775807", INT64_MAX},
      {"0", 0},
      {"-3", 0},
      {"5x", 0},
      {"9223372036854775808", 0},
      {" 7", 0},
      {"0x10", 0},
      {"1_000", 0},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUORVANE_GIT_MAX_RESULTS", c.value);
    auto count = positiveIntSetting("QUORVANE_GIT_MAX_RESULTS", 500);
    ScopedEnv bytesEnv("QUORVANE_GIT_MAX_OUTPUT_BYTES", c.value);
    auto bytes = positiveInt64Setting("QUORVANE_GIT_MAX_OUTPUT_BYTES", 500);
    // Accepted values must come back exactly, for the narrow and the wide reader alike.
    if (c.want != 0) {
      EXPECT_EQ(count.value(), c.want) << c.value;
      EXPECT_EQ(bytes.value(), c.want) << c.value;
      continue;
    }
    // Every refused case has a non-null value, so appending c.value to the expected text is well
    // defined; the message quotes the raw value as it was given.
    ASSERT_FALSE(count.ok()) << c.value;
    EXPECT_EQ(
        count.text(),
        std::string("cannot configure Git browsing: expected QUORVANE_GIT_MAX_RESULTS to be a "
                    "positive integer, got \"") +
            c.value + "\"");
    ASSERT_FALSE(bytes.ok()) << c.value;
    EXPECT_EQ(
        bytes.text(),
        std::string("cannot configure Git browsing: expected QUORVANE_GIT_MAX_OUTPUT_BYTES to be "
                    "a positive byte count, got \"") +
            c.value + "\"");
  }
}

// Unset or empty gives 120000 ms, the two-minute default. Fractions are accepted ("1.5s" is 1500
// ms), and "1us" still comes out as 1 ms rather than zero. A bare number without a unit, an
// unknown unit such as "d", zero and negatives are refused.
TEST(GitSettings, TheTimeLimitIsAPositiveDuration) {
  using std::chrono::milliseconds;
  const struct {
    const char* value;
    milliseconds want;  // 0: refused
  } cases[] = {
      {nullptr, milliseconds(120000)}, {"", milliseconds(120000)}, {"90s", milliseconds(90000)},
      {"1.5s", milliseconds(1500)},    {"1us", milliseconds(1)},   {"1h", milliseconds(3600000)},
      {"0", milliseconds(0)},          {"-1s", milliseconds(0)},   {"10", milliseconds(0)},
      {"1d", milliseconds(0)},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUORVANE_GIT_TIMEOUT", c.value);
    auto d = positiveDurationSetting("QUORVANE_GIT_TIMEOUT", defaultGitTimeout);
    if (c.want.count() != 0) {
      EXPECT_EQ(d.value(), c.want) << c.value;
      continue;
    }
    // An accepted value is compared as an empty string, so a value that should have been refused
    // shows up as a mismatch against the expected message.
    EXPECT_EQ(d.ok() ? "" : d.text(),
              std::string("cannot configure Git browsing: expected QUORVANE_GIT_TIMEOUT to be a "
                          "positive duration such as \"90s\" or \"2m\", got \"") +
                  c.value + "\"");
  }
}

// Unset, QUORVANE_GIT resolves exactly as a PATH lookup of "git". Set to a path that does not
// exist, the error names that path and the override variable; only the prefix is checked, because
// the rest is the lookup's own failure text.
TEST(GitSettings, ExecutableLookup) {
  TestRepo repo;
  {
    ScopedEnv env("QUORVANE_GIT", nullptr);
    EXPECT_EQ(resolveGit().value(), process::LookPath("git").value());
  }
  {
    const std::string missing = repo.root() + "/no-git";
    ScopedEnv env("QUORVANE_GIT", missing.c_str());
    auto r = resolveGit();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.text(), StartsWith("cannot find a usable Git executable: looked for \"" +
                                     missing + "\" (set QUORVANE_GIT to override), got: "));
  }
}

// Three spellings of places inside the working tree (its top, a subdirectory, and one with a
// doubled slash, a ".." and a trailing slash) all resolve to the same top-level directory, with
// the default limits. A bare repository and two other paths under the test root fail because
// rev-parse exits nonzero; the wrapped run failure names the path exactly as it was given.
TEST(GitConfig, ResolvesTheTopLevelDirectory) {
  TestRepo repo;
  repo.Write("sub/dir/a.txt", "a");
  for (const std::string& path :
       {repo.dir(), repo.dir() + "/sub/dir", repo.dir() + "//sub/../sub/dir/"}) {
    auto cfg = resolveGitConfig(path);
    ASSERT_TRUE(cfg.ok()) << cfg.text();
    EXPECT_EQ(cfg->repository, repo.dir());
    EXPECT_EQ(cfg->maxResults, 500);
    EXPECT_EQ(cfg->maxOutputBytes, 8388608);
  }

  // Creates a bare repository next to the working tree, so one of the refused paths is a real
  // repository without a working tree.
  repo.GitIn(repo.root(), {"init", "-q", "--bare", repo.root() + "/bare.git"});
  for (const std::string& path :
       {repo.root() + "/bare.git", repo.root() + "/home", repo.root() + "/missing"}) {
    auto cfg = resolveGitConfig(path);
    ASSERT_FALSE(cfg.ok()) << path;
    EXPECT_THAT(cfg.text(),
                StartsWith(std::string("cannot open Git repository \"")
                               .append(path)
                               .append("\": expected a non-bare working tree, got: Git rev-parse "
                                       "--show-toplevel failed while reading repository ")
                               .append(path)
                               .append(": expected a zero exit, got exit status ")));
  }
}

// The output limit already applies to the rev-parse that finds the top level: its output is the
// directory plus one line feed, repo.dir().size() + 1 bytes, more than the one byte allowed. The
// outer message quotes the path with its trailing slash, while the inner run names it without one.
TEST(GitConfig, OutputLimitAppliesToTheTopLevelLookup) {
  TestRepo repo;
  ScopedEnv env("QUORVANE_GIT_MAX_OUTPUT_BYTES", "1");
  auto cfg = resolveGitConfig(repo.dir() + "/");
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(
      cfg.text(),
      "cannot open Git repository \"" + repo.dir() +
          "/\": expected a non-bare working tree, got: Git rev-parse --show-toplevel produced " +
          std::to_string(repo.dir().size() + 1) + " stdout bytes while reading repository " +
          repo.dir() + ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=1");
}

// The limit is inclusive: a limit equal to the full id plus its line feed keeps the whole line,
// and one byte less is a breach that reports every byte produced and returns no output at all. A
// run that both breaches the limit and exits nonzero is reported as the breach, with failedExit
// left unset.
TEST(RunGit, OutputLimitIsExactAndWinsOverTheExitStatus) {
  TestRepo repo;
  const std::string id = repo.Commit("first");
  const std::string line = id + "\n";
  const int64_t n = static_cast<int64_t>(line.size());

  GitResult exact = runGit(ConfigFor(repo, n), {"rev-parse", "HEAD"});
  ASSERT_TRUE(exact.ok()) << exact.text();
  EXPECT_EQ(exact.output(), line);

  GitResult over = runGit(ConfigFor(repo, n - 1), {"rev-parse", "HEAD"});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.text(), "Git rev-parse HEAD produced " + std::to_string(n) +
                             " stdout bytes while reading repository " + repo.dir() +
                             ", exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES=" + std::to_string(n - 1));
  EXPECT_EQ(over.output(), "");

  // Prints HEAD's id, then fails on the unknown name: the breach is reported.
  GitResult both = runGit(ConfigFor(repo, 10), {"rev-parse", "HEAD", "no-such-name"});
  EXPECT_THAT(both.text(), StartsWith("Git rev-parse HEAD no-such-name produced 54 stdout bytes"));
  EXPECT_FALSE(both.failedExit.has_value());

  // Standard error has its own limit of the same size: the message about the missing path runs
  // past 20 bytes and is reported as stderr bytes.
  GitResult err = runGit(ConfigFor(repo, 20), {"show", "HEAD:missing/file.txt"});
  EXPECT_THAT(err.text(), StartsWith("Git show HEAD:missing/file.txt produced "));
  EXPECT_THAT(err.text(), HasSubstr(" stderr bytes while reading repository "));
}

// A git that ran and exited nonzero gives a message with its exit status, the stdout byte count
// and the quoted stderr, and failedExit keeps the code 128. An executable that cannot start
// produces a message with the same prefix and an empty stderr, but no failedExit, which is how
// callers tell the two apart.
TEST(RunGit, FailuresCarryTheirCause) {
  TestRepo repo;
  repo.Commit("first");
  GitResult failed = runGit(ConfigFor(repo), {"show", "HEAD:missing.txt"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.text(),
            "Git show HEAD:missing.txt failed while reading repository " + repo.dir() +
                ": expected a zero exit, got exit status 128 with 0 stdout bytes and stderr "
                "\"fatal: path 'missing.txt' does not exist in 'HEAD'\"");
  ASSERT_TRUE(failed.failedExit.has_value());
  EXPECT_EQ(failed.failedExit->code, 128);

  gitConfig missing = ConfigFor(repo);
  missing.executable = repo.root() + "/no-git";
  GitResult start = runGit(missing, {"log"});
  ASSERT_FALSE(start.ok());
  EXPECT_THAT(start.text(), StartsWith("Git log failed while reading repository " + repo.dir() +
                                       ": expected a zero exit, got "));
  EXPECT_THAT(start.text(), EndsWith(" with 0 stdout bytes and stderr \"\""));
  EXPECT_FALSE(start.failedExit.has_value());
}

// The fake git starts a background sleep and waits for it, so a child of its own keeps the output
// pipes open and the end of output alone would never come. With a 300 ms limit the run must return
// well within ten seconds rather than the sleep's 30, which requires that the helper was stopped
// as well; the message states the limit in milliseconds, and there is no exit status and no
// output.
TEST(RunGit, ARunPastItsTimeLimitIsStoppedWithWhatItStarted) {
  TestRepo repo;
  // A git that never ends, and a helper of its own that holds its outputs.
  const std::string stuck = repo.root() + "/stuck-git";
  std::ofstream(stuck) << "#!/bin/sh\nsleep 30 & wait\n";
  ::chmod(stuck.c_str(), 0700);
  gitConfig cfg = ConfigFor(repo);
  cfg.executable = stuck;
  cfg.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  GitResult r = runGit(cfg, {"log", "-z"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.ok() ? "" : r.text(),
            "Git log -z did not end within QUORVANE_GIT_TIMEOUT=300ms while reading repository " +
                repo.dir() + ", and was stopped");
  EXPECT_FALSE(r.failedExit.has_value());
  EXPECT_EQ(r.output(), "");
}

// The largest duration the setting takes is as good as no limit: its
// deadline lies past the clock's range, which must not read as long past.
TEST(RunGit, TheLargestTimeLimitLetsRunsEnd) {
  // The duration is taken by resolveGitConfig as valid, and a quick rev-parse must still end
  // normally and return its full output instead of being reported as past its deadline.
  TestRepo repo;
  const std::string id = repo.Commit("first");
  ScopedEnv env("QUORVANE_GIT_TIMEOUT", "2562047h47m16s");
  auto cfg = resolveGitConfig(repo.dir());
  ASSERT_TRUE(cfg.ok()) << cfg.text();
  GitResult head = runGit(*cfg, {"rev-parse", "HEAD"});
  ASSERT_TRUE(head.ok()) << head.text();
  EXPECT_EQ(head.output(), id + "\n");
}

// With no commit yet, both the history and the tree of HEAD fail in a way isMissingHeadError
// recognises. Recognition needs failedExit: the same text without a process that ran is not
// recognised, nor is a result without an error, nor a run that failed for another reason.
TEST(RunGit, MissingHeadIsRecognisedOnlyFromARunThatFailed) {
  TestRepo repo;  // no commit yet
  GitResult log = runGit(ConfigFor(repo), {"log", "-z", "--max-count=2"});
  EXPECT_TRUE(isMissingHeadError(log)) << log.text();
  GitResult tree = runGit(ConfigFor(repo), {"ls-tree", "-r", "-z", "-l", "HEAD"});
  EXPECT_TRUE(isMissingHeadError(tree)) << tree.text();

  // Aggregate order is bytes, error, failedExit.
  GitResult started{
      {}, util::Error{log.text()}, std::nullopt};  // the same text, but no process ran
  EXPECT_FALSE(isMissingHeadError(started));
  EXPECT_FALSE(isMissingHeadError(GitResult{}));
  GitResult other = runGit(ConfigFor(repo), {"show", ":missing"});
  EXPECT_FALSE(isMissingHeadError(other)) << other.text();
}

// A subcommand outside the allowlist throws driverlib::Panic, whose message quotes the subcommand
// and every argument joined by spaces; an empty argument list has its own message. Matching is
// exact, so "Log" is refused although "log" is allowed.
TEST(RunGit, RefusesSubcommandsOutsideTheAllowlist) {
  TestRepo repo;
  gitConfig cfg = ConfigFor(repo);
  try {
    runGit(cfg, {"commit", "-m", "x"});
    FAIL() << "no crash";
  } catch (const driverlib::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "Git invocation blocked: subcommand \"commit\" is not in the read-only allowlist; "
                 "refusing to run \"commit -m x\"");
  }
  try {
    runGit(cfg, {});
    FAIL() << "no crash";
  } catch (const driverlib::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "Git invocation blocked: expected a read-only subcommand, got no arguments");
  }
  EXPECT_THROW(runGit(cfg, {"Log"}), driverlib::Panic);  // exact, case-sensitive
  // The history is still empty, which shows the refused commit never reached git.
  EXPECT_EQ(repo.Git({"log", "--oneline"}, false), "");  // nothing was committed
  // Each of these subcommands passes the check on its own.
  for (const char* ok :
       {"diff-tree", "log", "ls-tree", "rev-list", "rev-parse", "show", "status", "symbolic-ref"}) {
    EXPECT_NO_THROW(assertReadOnlyGitInvocation(std::vector<std::string>{ok}));
  }
}

// The driver's environment is made hostile: another locale and pager, variables pointing at a
// second repository, a permissive protocol list. gitEnvironment must end with the three fixed
// settings in this order, keep no earlier entry for the variables it replaces, keep unrelated Git
// variables, forbid lazy fetches and leave an empty protocol list in place of the caller's.
TEST(RunGit, EnvironmentIsFixedAndPointsAtNoOtherRepository) {
  TestRepo repo;
  repo.Commit("mine");
  TestRepo other;
  other.Commit("other");
  ScopedEnv lc("LC_ALL", "de_DE.UTF-8");
  ScopedEnv pager("GIT_PAGER", "less");
  ScopedEnv dir("GIT_DIR", (other.dir() + "/.git").c_str());
  ScopedEnv work("GIT_WORK_TREE", other.dir().c_str());
  ScopedEnv index("GIT_INDEX_FILE", (other.dir() + "/.git/index").c_str());
  ScopedEnv kept("GIT_TRACE2_EVENT_NESTING", "2");
  ScopedEnv allowed("GIT_ALLOW_PROTOCOL", "file:ext");

  std::vector<std::string> env = gitEnvironment();
  ASSERT_GE(env.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(env.end() - 3, env.end()),
            (std::vector<std::string>{"GIT_OPTIONAL_LOCKS=0", "GIT_PAGER=cat", "LC_ALL=C"}));
  // Every entry except the last three is checked, since those three are the fixed settings
  // themselves.
  for (size_t i = 0; i + 3 < env.size(); ++i) {
    for (const char* gone :
         {"LC_ALL=", "GIT_PAGER=", "GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE="}) {
      EXPECT_THAT(env[i], ::testing::Not(StartsWith(gone)));
    }
  }
  EXPECT_THAT(env, ::testing::Contains("GIT_TRACE2_EVENT_NESTING=2"));
  // No lazy fetch, and no transport at all, whatever the driver was given.
  EXPECT_THAT(env, ::testing::Contains("GIT_NO_LAZY_FETCH=1"));
  EXPECT_THAT(env, ::testing::Contains("GIT_ALLOW_PROTOCOL="));
  EXPECT_THAT(env, ::testing::Not(::testing::Contains("GIT_ALLOW_PROTOCOL=file:ext")));

  // A real run reads this repository's commit "mine", though GIT_DIR and GIT_WORK_TREE point at
  // the other one.
  GitResult subject = runGit(ConfigFor(repo), {"log", "-1", "--format=%s", "HEAD", "--"});
  EXPECT_EQ(subject.output(), "mine\n");

  // Only an entry whose name matches exactly up to "=" is dropped ("LC_ALLX=2" stays), and the new
  // setting is appended at the end instead of taking the old entry's place.
  EXPECT_EQ(replaceEnvironment({"A=1", "LC_ALLX=2", "LC_ALL=3", "B=4"}, "LC_ALL", "C"),
            (std::vector<std::string>{"A=1", "LC_ALLX=2", "B=4", "LC_ALL=C"}));
}

// No input gives no field; one ending NUL adds no empty field, and a missing one still yields the
// last field. Only one empty last field is dropped, so "a\0\0" keeps one empty field and a lone
// NUL gives one empty field.
TEST(GitOutput, SplitNUL) {
  using V = std::vector<std::string_view>;
  using namespace std::string_view_literals;
  EXPECT_EQ(splitNUL(""), V{});
  EXPECT_EQ(splitNUL("a\0b\0"sv), (V{"a", "b"}));
  EXPECT_EQ(splitNUL("a\0b"sv), (V{"a", "b"}));
  EXPECT_EQ(splitNUL("a\0\0"sv), (V{"a", ""}));
  EXPECT_EQ(splitNUL("\0"sv), (V{""}));
}

// The argument is the limit plus one, capped at INT_MAX (2147483647): INT_MAX - 1 reaches the cap
// exactly, and INT_MAX, 4294967295 and INT64_MAX stay at it, so the added one never overflows and
// no 64-bit value wraps through 32 bits.
TEST(GitOutput, MaxCountNeverOverflowsNorWraps) {
  EXPECT_EQ(maxCountArgument(500), "--max-count=501");
  EXPECT_EQ(maxCountArgument(1), "--max-count=2");
  EXPECT_EQ(maxCountArgument(INT_MAX - 1), "--max-count=2147483647");
  EXPECT_EQ(maxCountArgument(INT_MAX), "--max-count=2147483647");
  EXPECT_EQ(maxCountArgument(4294967295), "--max-count=2147483647");
  EXPECT_EQ(maxCountArgument(INT64_MAX), "--max-count=2147483647");
}

}  // namespace
}  // namespace git_driver
