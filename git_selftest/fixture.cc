/*
 * Builds the Git self-test repositories by running the git found on PATH. It also clears this
 * process's environment of settings from a user's shell that would change git or the drivers.
 * runFixtureGit is the one way the fixture runs git. It runs git in a child environment without
 * the user's GIT_ variables and without system or global configuration, and it forces hooks and
 * signing off. prepareGitFixture calls it step by step and stops at the first failure, which can
 * leave a partly built directory behind.
 */
#include <errno.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_selftest/git_selftest.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/syserr.h"
#include "util/text.h"

// The process environment is walked directly because the name of every set variable is needed, not
// one variable looked up by name.
extern char** environ;

namespace git_selftest {
namespace {

// Never delivered: .invalid is reserved for names that cannot resolve.
constexpr std::string_view kCommitterEmail = "selftest@quorvane.invalid";

// Every git failure, including git not being found, reports the repository, the arguments joined
// with single spaces, and the trimmed, quoted output. The fixture tests compare this text.
util::Error fixtureGitError(const std::string& repository, const std::vector<std::string>& args,
                            std::string_view failure, std::string_view output) {
  return util::Error{
      fmt::format("cannot prepare Git self-test repository {}: git {} failed with {} and output {}",
                  repository, fmt::join(args, " "), failure, util::Quote(util::TrimSpace(output)))};
}

// Name and email come from -c settings because, with the global configuration replaced by
// /dev/null, git may have no identity to commit with. The test expects this name as both author
// and committer.
std::vector<std::string> commitArgs(std::string_view message) {
  return {"-c",     "user.name=Quorvane Self Test",
          "-c",     fmt::format("user.email={}", kCommitterEmail),
          "commit", "--quiet",
          "-m",     std::string(message)};
}

// This is a plain mkdir, not a recursive one. An existing directory fails with EEXIST, so the
// fixture never builds into a directory that is already there, and the parent must already exist.
util::Status makeDir(const std::string& path, std::string_view what) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    return util::Error{fmt::format("cannot create {} {}: {}", what, path,
                                   util::SysError("mkdir", path, errno).text)};
  }
  return util::Status::Ok();
}

util::Status writeFixture(const std::string& path, std::string_view content,
                          std::string_view what) {
  if (auto w = util::WriteFile(path, content, 0600); !w.ok()) {
    return util::Error{fmt::format("cannot write {} Git fixture file: {}", what, w.text())};
  }
  return util::Status::Ok();
}

// A variable of git's own that a user may have set: anything but where git
// is installed may change what the fixture git does.
bool isUserGitVariable(std::string_view name) {
  // For example, GIT_DIR and GIT_INDEX_FILE are picked and GIT_EXEC_PATH is kept. A name like GITX
  // is not picked, since the underscore is part of the prefix.
  return name.starts_with("GIT_") && name != "GIT_EXEC_PATH";
}

// The names of this process's variables that isUserGitVariable picks.
std::vector<std::string> userGitVariables() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // An entry with no '=' gives npos, so the whole entry is taken as the name.
    std::string_view name = entry.substr(0, entry.find('='));
    if (isUserGitVariable(name)) names.emplace_back(name);
  }
  return names;
}

// Without the system's and the user's configuration files, which may name
// another initial branch, excluded files, a commit hook or signing.
constexpr std::pair<const char*, const char*> kApartFromUserGit[] = {
    {"GIT_CONFIG_NOSYSTEM", "1"},
    {"GIT_CONFIG_GLOBAL", "/dev/null"},
};

// The drivers' settings, which a user's shell may hold.
constexpr const char* kDriverSettings[] = {
    "QUORVANE_GIT",
    "QUORVANE_GIT_MAX_RESULTS",
    "QUORVANE_GIT_MAX_OUTPUT_BYTES",
    "QUORVANE_KUBECONFIG",
    "QUORVANE_KUBERNETES_MAX_RESULTS",
    "QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES",
};

}  // namespace

util::Status runApartFromUserSetup() {
  // The names are gathered into a vector before any unsetenv runs, so the loop never walks environ
  // while it is being changed.
  for (const std::string& name : userGitVariables()) {
    if (::unsetenv(name.c_str()) != 0) return util::SysError("unsetenv", name, errno);
  }
  for (const char* name : kDriverSettings) {
    if (::unsetenv(name) != 0) return util::SysError("unsetenv", name, errno);
  }
  // This runs after the unsetting because both names start with GIT_, and the first loop would
  // otherwise remove them again.
  for (const auto& [name, value] : kApartFromUserGit) {
    if (::setenv(name, value, 1) != 0) return util::SysError("setenv", name, errno);
  }
  return util::Status::Ok();
}

util::Status runFixtureGit(const std::string& repository, const std::vector<std::string>& args) {
  // git is looked up on every call, so a changed PATH takes effect. Not finding git is reported
  // like a failed run with empty output.
  auto git = process::LookPath("git");
  if (!git.ok()) return fixtureGitError(repository, args, git.text(), "");
  std::vector<std::string> argv = {"git", "-C", repository};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  const std::vector<std::string> userGit = userGitVariables();
  // The child gets this process's environment less the user's git variables; this process's own
  // environment is not changed here.
  opt.env = process::EnvironWithout(std::vector<std::string_view>(userGit.begin(), userGit.end()));
  // These are appended after the removal, since they are GIT_ names too and would otherwise be
  // filtered out.
  for (const auto& [name, value] : kApartFromUserGit)
    opt.env->push_back(fmt::format("{}={}", name, value));
  // No hook runs and nothing is signed, whatever the repository's own settings.
  for (std::string_view entry :
       {"GIT_CONFIG_COUNT=2", "GIT_CONFIG_KEY_0=core.hooksPath", "GIT_CONFIG_VALUE_0=/dev/null",
        "GIT_CONFIG_KEY_1=commit.gpgSign", "GIT_CONFIG_VALUE_1=false"}) {
    // GIT_CONFIG_COUNT=2 must match the KEY/VALUE pairs numbered 0 and 1. Adding a setting means
    // raising the count.
    opt.env->emplace_back(entry);
  }
  std::string output;
  // Standard output and standard error go into one buffer, so a failure shows whatever git printed
  // on either.
  const auto collect = [&output](std::string_view chunk) { output.append(chunk); };
  auto status = process::Run(*git, argv, opt, collect, collect);
  // The first check catches Run itself failing. The second catches git running but not succeeding,
  // such as exit status 1 for an unknown subcommand.
  if (!status.ok()) return fixtureGitError(repository, args, status.text(), output);
  if (!status->success()) return fixtureGitError(repository, args, status->text(), output);
  return util::Status::Ok();
}

util::Result<std::string> prepareGitFixture(const std::string& fixtureDir) {
  const std::string repo = paths::Join(fixtureDir, "repository");
  const auto file = [&repo](std::string_view name) { return paths::Join(repo, name); };
  // The default branch is given on the command line so that HEAD is main whatever the user's
  // configuration says.
  const std::vector<std::string> init = {"-c", "init.defaultBranch=main", "init", "--quiet"};

  if (auto s = makeDir(repo, "Git self-test repository"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, init); !s.ok()) return s.error();
  if (auto s = writeFixture(file("committed.txt"), "committed version\n", "committed"); !s.ok())
    return s.error();
  if (auto s = runFixtureGit(repo, {"add", "committed.txt"}); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, commitArgs("Initial Git fixture")); !s.ok()) return s.error();
  if (auto s = writeFixture(file("history.txt"), "second commit\n", "second committed"); !s.ok())
    return s.error();
  if (auto s = runFixtureGit(repo, {"add", "history.txt"}); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, commitArgs("Second Git fixture")); !s.ok()) return s.error();
  if (auto s = writeFixture(file("staged.txt"), "staged version\n", "staged"); !s.ok())
    return s.error();
  if (auto s = runFixtureGit(repo, {"add", "staged.txt"}); !s.ok()) return s.error();
  // Rewriting committed.txt after the last commit leaves it modified but unstaged, while HEAD
  // still holds "committed version". staged.txt stays added but uncommitted.
  if (auto s = writeFixture(file("committed.txt"), "unstaged version\n", "unstaged"); !s.ok())
    return s.error();
  if (auto s = writeFixture(file("untracked.txt"), "untracked version\n", "untracked"); !s.ok())
    return s.error();

  // This second repository is initialised but never committed to, so HEAD names refs/heads/main
  // before that branch exists.
  const std::string unborn = paths::Join(fixtureDir, "unborn");
  if (auto s = makeDir(unborn, "unborn Git self-test repository"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(unborn, init); !s.ok()) return s.error();
  // Only the main repository's path is returned. The unborn one is always fixtureDir/unborn.
  return repo;
}

}  // namespace git_selftest
