/*
 * Self-test checks of the Git driver through a host::Store. checkGitRootEntry makes its own store
 * rooted at a repository and requires the root listing to expose it as a "." row that opens as a
 * Git view. checkGitBrowse starts from rows the caller already listed and walks a fixture
 * repository view by view. At each step it finds a row by name and kind, loads git_driver for its
 * handle, and checks the rows or bytes that come back. Every check stops at the first failure and
 * returns it as a util::Error naming what was expected.
 */
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "git_selftest/finders.h"
#include "git_selftest/git_selftest.h"
#include "selftest_support/cleanups.h"
#include "selftest_support/finders.h"
#include "util/format.h"
#include "util/syserr.h"

namespace git_selftest {
namespace {

using selftest_support::findResource;
using selftest_support::findResourceHandle;
using selftest_support::rowsText;
using Rows = std::vector<host::Resource>;

// One working-tree state: the section row to open, the row inside it, and that row's exact
// expected bytes.
struct stateCase {
  std::string_view section;
  std::string_view name;
  std::string_view content;
};

// Each state holds a different version, so reading from the wrong source shows up as a byte
// mismatch.
constexpr stateCase stateCases[] = {
    {"[staged changes]", "added: staged.txt", "staged version\n"},
    {"[unstaged changes]", "modified: committed.txt", "unstaged version\n"},
    {"[untracked files]", "untracked: untracked.txt", "untracked version\n"},
};

// Where a message prints an error that did not happen.
constexpr std::string_view kNoError = "<nil>";

// Finds the "git" row `name` in `rows` and lists it with the Git driver; a
// failed load is reported as `failure` followed by the load's error.
util::Result<Rows> openGit(host::Store& store, std::span<const host::Resource> rows,
                           std::string_view name, std::string_view failure) {
  // A missing row returns the finder's error unchanged; only a failed load gets the failure
  // prefix.
  auto h = findResourceHandle(store, rows, name, "git");
  if (!h.ok()) return h.error();
  auto listed = store.loadDriverForHandle("git_driver", *h);
  if (!listed.ok()) return util::Error{fmt::format("{}: {}", failure, listed.text())};
  return listed;
}

// Reads the "text" row `name` whole and requires exactly `want`; a mismatch or
// a failed read is "<label> mismatch: ..." with what was read and the error.
util::Status checkRowBytes(host::Store& store, std::span<const host::Resource> rows,
                           std::string_view name, std::string_view want, std::string_view label) {
  auto h = findResourceHandle(store, rows, name, "text");
  if (!h.ok()) return h.error();
  auto got = store.serveChildRange(*h, 0, -1);
  if (got.ok() && *got == want) return util::Status::Ok();
  // A failed read shows as an empty quoted string with the read's error. A mismatch shows the
  // bytes read, with "<nil>" as the error.
  return util::Error{fmt::format("{} mismatch: got {} with error {}, expected {}", label,
                                 util::Quote(got.ok() ? *got : std::string()),
                                 got.ok() ? kNoError : std::string_view(got.text()),
                                 util::Quote(want))};
}

}  // namespace

util::Status checkGitRootEntry(const std::string& repository) {
  std::unique_ptr<host::Store> store = host::NewStore();
  store->rootDirectory = repository;
  // Declared after store, so it is destroyed before store, and the lambda's reference to store is
  // still valid at that point on any return below.
  selftest_support::Cleanups cleanups;
  cleanups.add([&store] { store->stopDrivers(); });

  auto rows = store->loadRootDriver();
  if (!rows.ok()) {
    return util::Error{fmt::format("root driver could not list Git repository root {}: {}",
                                   repository, rows.text())};
  }
  // The repository root itself is the row named "." of kind "git".
  auto h = findResourceHandle(*store, *rows, ".", "git");
  if (!h.ok()) {
    return util::Error{
        fmt::format("Git repository root {} was not exposed as the current repository row: {}",
                    repository, h.text())};
  }
  auto view = store->loadDriverForHandle("git_driver", *h);
  if (!view.ok()) {
    return util::Error{
        fmt::format("Git driver could not expand the current repository row for {}: {}", repository,
                    view.text())};
  }
  if (auto r = findResource(*view, "branch: main", "kv"); !r.ok()) return r.error();
  return util::Status::Ok();
}

// Requires directoryResources to hold the "repository" and "unborn" rows of kind "git". The
// numbered steps run in order and stop at the first failure.
util::Status checkGitBrowse(host::Store& store,
                            std::span<const host::Resource> directoryResources) {
  // 1. The repository view.
  auto repo = openGit(store, directoryResources, "repository",
                      "Git driver load failed for the self-test repository");
  if (!repo.ok()) return repo.error();
  if (auto r = findResource(*repo, "branch: main", "kv"); !r.ok()) return r.error();

  // 2. All uncommitted changes in one view.
  auto all = openGit(store, *repo, "[all uncommitted changes]",
                     "Git driver could not list all uncommitted changes");
  if (!all.ok()) return all.error();
  // In the combined view, each row's name starts with its state.
  for (std::string_view name : {"staged added: staged.txt", "unstaged modified: committed.txt",
                                "untracked: untracked.txt"}) {
    if (auto r = findResource(*all, name, "text"); !r.ok()) return r.error();
  }

  // 3. The commit list; its handle serves again for the limit below.
  auto commitsHandle = findResourceHandle(store, *repo, "[commits]", "git");
  if (!commitsHandle.ok()) return commitsHandle.error();
  auto commits = store.loadDriverForHandle("git_driver", *commitsHandle);
  if (!commits.ok())
    return util::Error{fmt::format("Git driver could not list commits: {}", commits.text())};

  // 4. One commit and a file as that commit stored it.
  auto second = findResourceHandleContaining(store, *commits, "Second Git fixture", "git");
  if (!second.ok()) return second.error();
  auto commit = store.loadDriverForHandle("git_driver", *second);
  if (!commit.ok())
    return util::Error{
        fmt::format("Git driver could not expand the second commit: {}", commit.text())};
  if (auto r = findResource(*commit, "subject: Second Git fixture", "kv"); !r.ok())
    return r.error();
  if (auto s =
          checkRowBytes(store, *commit, "added: history.txt", "second commit\n", "Git commit file");
      !s.ok()) {
    return s;
  }

  // 5. Files at HEAD give the committed content, not the modified working copy.
  auto head = openGit(store, *repo, "[committed files at HEAD]",
                      "Git driver could not list committed files");
  if (!head.ok()) return head.error();
  if (auto s =
          checkRowBytes(store, *head, "committed.txt", "committed version\n", "Git committed file");
      !s.ok()) {
    return s;
  }

  // 6. Staged from the index, unstaged and untracked from the working tree.
  for (const stateCase& c : stateCases) {
    auto section =
        openGit(store, *repo, c.section, fmt::format("Git driver could not list {}", c.section));
    if (!section.ok()) return section.error();
    const std::string label = fmt::format("Git state file {}", c.name);
    if (auto s = checkRowBytes(store, *section, c.name, c.content, label); !s.ok()) return s;
  }

  // 7. A clean repository has no conflicts.
  auto conflicted =
      openGit(store, *repo, "[conflicted files]", "Git driver could not list conflicted files");
  if (!conflicted.ok()) return conflicted.error();
  if (!conflicted->empty()) {
    return util::Error{fmt::format("clean Git self-test repository reported conflicted files: {}",
                                   rowsText(*conflicted))};
  }

  // 8. The result limit reaches the next driver only, and only through its environment.
  if (::setenv("QUORVANE_GIT_MAX_RESULTS", "1", 1) != 0) {
    return util::Error{fmt::format("cannot set bounded Git result count: {}",
                                   util::SysError("setenv", "", errno).text)};
  }
  auto limited = store.loadDriverForHandle("git_driver", *commitsHandle);
  ::unsetenv("QUORVANE_GIT_MAX_RESULTS");
  if (!limited.ok())
    return util::Error{
        fmt::format("Git driver failed with a one-result limit: {}", limited.text())};
  // With a limit of 1, exactly two rows are expected: the one commit, then an error row whose name
  // contains "first 1 commits".
  if (limited->size() != 2 || (*limited)[1].kind != "error" ||
      (*limited)[1].name.find("first 1 commits") == std::string::npos) {
    return util::Error{
        fmt::format("Git result limit did not preserve one commit plus a truncation error: got {}",
                    rowsText(*limited))};
  }

  // 9 to 11. A repository without commits opens, with empty history views.
  auto unborn = openGit(store, directoryResources, "unborn",
                        "Git driver could not open the unborn repository");
  if (!unborn.ok()) return unborn.error();
  if (auto r = findResource(*unborn, "HEAD: unborn; this repository has no commits", "kv"); !r.ok())
    return r.error();
  // Each message is a format string with two slots, the rows listed and the load error. It is
  // filled at run time through fmt::runtime because it is not a compile-time constant.
  const struct {
    std::string_view section;
    std::string_view message;
  } emptyViews[] = {
      {"[commits]",
       "unborn Git repository commit view mismatch: got {} with error {}, expected no commits"},
      {"[committed files at HEAD]",
       "unborn Git repository committed-file view mismatch: got {} with error {}, expected no "
       "files"},
  };
  for (const auto& v : emptyViews) {
    auto h = findResourceHandle(store, *unborn, v.section, "git");
    if (!h.ok()) return h.error();
    auto listed = store.loadDriverForHandle("git_driver", *h);
    // Either a failed load or any row at all fails the check. After a failed load the rows shown
    // are none; after a good load the error shown is "<nil>".
    if (!listed.ok() || !listed->empty()) {
      const Rows none;
      return util::Error{fmt::format(fmt::runtime(v.message),
                                     rowsText(listed.ok() ? *listed : none),
                                     listed.ok() ? std::string(kNoError) : listed.text())};
    }
  }
  return util::Status::Ok();
}

}  // namespace git_selftest
