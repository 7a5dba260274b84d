#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "git_selftest/git_selftest.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/syserr.h"
#include "util/text.h"

namespace git_selftest {
namespace {

// Never delivered: .invalid is reserved for names that cannot resolve.
constexpr std::string_view kCommitterEmail = "selftest@quorvane.invalid";

util::Error fixtureGitError(const std::string& repository, const std::vector<std::string>& args,
                            std::string_view failure, std::string_view output) {
  return util::Error{fmt::format("cannot prepare Git self-test repository {}: git {} failed with {} and output {}",
                                 repository, fmt::join(args, " "), failure,
                                 util::Quote(util::TrimSpace(output)))};
}

std::vector<std::string> commitArgs(std::string_view message) {
  return {"-c",       "user.name=Quorvane Self Test", "-c", fmt::format("user.email={}", kCommitterEmail),
          "commit",   "--quiet",                      "-m", std::string(message)};
}

util::Status makeDir(const std::string& path, std::string_view what) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    return util::Error{fmt::format("cannot create {} {}: {}", what, path, util::SysError("mkdir", path, errno).text)};
  }
  return util::Status::Ok();
}

util::Status writeFixture(const std::string& path, std::string_view content, std::string_view what) {
  if (auto w = util::WriteFile(path, content, 0600); !w.ok()) {
    return util::Error{fmt::format("cannot write {} Git fixture file: {}", what, w.text())};
  }
  return util::Status::Ok();
}

}  // namespace

util::Status runFixtureGit(const std::string& repository, const std::vector<std::string>& args) {
  auto git = process::LookPath("git");
  if (!git.ok()) return fixtureGitError(repository, args, git.text(), "");
  std::vector<std::string> argv = {"git", "-C", repository};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  opt.env = process::EnvironWithout({"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"});
  std::string output;
  const auto collect = [&output](std::string_view chunk) { output.append(chunk); };
  auto status = process::Run(*git, argv, opt, collect, collect);
  if (!status.ok()) return fixtureGitError(repository, args, status.text(), output);
  if (!status->success()) return fixtureGitError(repository, args, status->text(), output);
  return util::Status::Ok();
}

util::Result<std::string> prepareGitFixture(const std::string& fixtureDir) {
  const std::string repo = paths::Join(fixtureDir, "repository");
  const auto file = [&repo](std::string_view name) { return paths::Join(repo, name); };
  const std::vector<std::string> init = {"-c", "init.defaultBranch=main", "init", "--quiet"};

  if (auto s = makeDir(repo, "Git self-test repository"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, init); !s.ok()) return s.error();
  if (auto s = writeFixture(file("committed.txt"), "committed version\n", "committed"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, {"add", "committed.txt"}); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, commitArgs("Initial Git fixture")); !s.ok()) return s.error();
  if (auto s = writeFixture(file("history.txt"), "second commit\n", "second committed"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, {"add", "history.txt"}); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, commitArgs("Second Git fixture")); !s.ok()) return s.error();
  if (auto s = writeFixture(file("staged.txt"), "staged version\n", "staged"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(repo, {"add", "staged.txt"}); !s.ok()) return s.error();
  if (auto s = writeFixture(file("committed.txt"), "unstaged version\n", "unstaged"); !s.ok()) return s.error();
  if (auto s = writeFixture(file("untracked.txt"), "untracked version\n", "untracked"); !s.ok()) return s.error();

  const std::string unborn = paths::Join(fixtureDir, "unborn");
  if (auto s = makeDir(unborn, "unborn Git self-test repository"); !s.ok()) return s.error();
  if (auto s = runFixtureGit(unborn, init); !s.ok()) return s.error();
  return repo;
}

}  // namespace git_selftest
