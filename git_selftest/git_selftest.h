// The Git share of the -test run: two real repositories made with git, and
// checks of the Git driver through a Store. Each returns its first failure.
#ifndef QUORVANE_GIT_SELFTEST_GIT_SELFTEST_H_
#define QUORVANE_GIT_SELFTEST_GIT_SELFTEST_H_

#include <span>
#include <string>
#include <vector>

#include "host/messages.h"
#include "host/store.h"
#include "util/result.h"

namespace git_selftest {

// Makes the run's own environment, which every driver it starts inherits,
// free of the user's setup: no variable of git's own but GIT_EXEC_PATH, no
// system or global Git configuration, and none of the drivers' settings, so
// that a healthy install passes whatever the user's shell and files hold.
util::Status runApartFromUserSetup();

// Runs `git -C repository args...`, git found on PATH, with the environment
// of this process less every variable of git's own but GIT_EXEC_PATH, without
// the system and global configuration, with no hooks and no signing: it can
// only ever touch `repository`, and only as the arguments say.
util::Status runFixtureGit(const std::string& repository, const std::vector<std::string>& args);

// Builds fixtureDir/repository (two commits, then a staged, an unstaged and an
// untracked change) and fixtureDir/unborn (no commit); returns the first's path.
util::Result<std::string> prepareGitFixture(const std::string& fixtureDir);

// A root directory that is itself a working tree lists as the row "." of kind
// "git", which opens on branch main.
util::Status checkGitRootEntry(const std::string& repository);

// Every Git view of the fixture repositories, reached from the rows that the
// directory driver listed for the fixture directory.
util::Status checkGitBrowse(host::Store& store, std::span<const host::Resource> directoryResources);

}  // namespace git_selftest

#endif  // QUORVANE_GIT_SELFTEST_GIT_SELFTEST_H_
