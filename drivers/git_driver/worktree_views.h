// The views of what is not yet committed: all uncommitted changes, staged,
// unstaged, untracked and conflicted files, from one `git status` run.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_WORKTREE_VIEWS_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_WORKTREE_VIEWS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/git_driver/git_command.h"
#include "drivers/git_driver/history_views.h"
#include "drivers/git_driver/mount_state.h"
#include "drivers/git_driver/serving.h"
#include "util/result.h"

namespace git_driver {

// view: "uncommitted", "staged", "unstaged", "untracked" or "conflicted".
// The rows are always a list, empty when nothing matches.
util::Result<GitListing> listWorkingTreeState(const gitConfig& cfg, std::string_view view);
// The same from the output of `status --porcelain=v1 -z`.
util::Result<GitListing> parseWorkingTreeState(const gitConfig& cfg, std::string_view view,
                                               std::string_view output);

struct StatusRecord {
  std::string_view status;  // the two letters XY
  std::string_view path;    // unchanged
};
util::Result<StatusRecord> parseStatusRecord(std::string_view repository, std::string_view record);

bool statusMatchesView(std::string_view status, std::string_view view);
bool isConflictStatus(std::string_view status);
std::string statusLabel(std::string_view status, std::string_view view);
// Where a record's bytes come from in a view; `exists` says whether the path
// has an entry in the working tree.
fileSource sourceForView(std::string_view view, std::string_view status, std::string_view path,
                         bool exists);

// A path of the working tree as a listing sees it, from one check and one
// lstat: whether it has an entry inside the repository (a dangling link
// counts), whether that is a directory, and its size (a link's target text
// length; -1 when that cannot be read).
struct WorkingEntry {
  bool exists = false;
  bool directory = false;
  int64_t size = -1;
};
WorkingEntry examineWorkingPath(WorkingPaths& paths, std::string_view path);
// A tracked path that is a directory in the working tree, and not deleted
// there, is a submodule: git tracks no directories of its own.
bool isSubmodule(std::string_view status, const WorkingEntry& entry);

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_WORKTREE_VIEWS_H_
