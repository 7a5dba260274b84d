// The views of what a repository has committed: the summary with the entries
// to every other view, the history, one commit, and the tree of HEAD. Each
// `list*` runs `git` and hands its output to the matching `parse*`.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_HISTORY_VIEWS_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_HISTORY_VIEWS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "drivers/git_driver/git_command.h"
#include "drivers/git_driver/mount_state.h"
#include "util/result.h"

namespace git_driver {

struct GitListing {
  // nullopt is an absent list, sent as null; a present empty one is sent as [].
  std::optional<std::vector<driverlib::Resource>> rows;
  GitChildren children;
};

struct Head {
  std::string branch;  // "detached" when HEAD names no branch
  std::string head;    // abbreviated id; empty without a commit
  std::string subject;
  bool headExists = false;
};

util::Result<Head> readHead(const gitConfig& cfg);

util::Result<GitListing> listRepository(const gitConfig& cfg);
util::Result<GitListing> listCommits(const gitConfig& cfg);
util::Result<GitListing> listCommit(const gitConfig& cfg, std::string_view revision);
util::Result<GitListing> listCommittedFiles(const gitConfig& cfg);

// The history from `log -z` with five fields per record, each ended by a NUL.
util::Result<GitListing> parseCommits(const gitConfig& cfg, std::string_view output);
// The metadata rows of one commit from `log -1 -z`: six fields, each ended by a NUL.
util::Result<std::vector<driverlib::Resource>> parseCommitMetadata(const gitConfig& cfg,
                                                                   std::string_view revision,
                                                                   std::string_view output);
// The tree of HEAD from `ls-tree -r -z -l`; each file serves the blob its
// entry names, whatever HEAD names by the time it is read.
util::Result<GitListing> parseCommittedFiles(const gitConfig& cfg, std::string_view output);

// Changed-file rows from the NUL-separated raw records of `diff-tree -r -z`
// (modes, object ids and status, then the path); each serves the new blob its
// record names, as `sourceMode` at `revision`. Deleted files and submodules
// serve nothing.
util::Result<GitListing> resourcesForNameStatus(const gitConfig& cfg, std::string_view raw,
                                                std::string_view sourceMode,
                                                std::string_view revision);

// Appends the "showing the first ..." notice when total exceeds limit.
void appendResultLimitNotice(std::optional<std::vector<driverlib::Resource>>* rows, int64_t total,
                             int64_t limit, std::string_view description);

// "added", "deleted", ... for one status letter; "status X" for others.
std::string singleStatusLabel(std::string_view status);

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_HISTORY_VIEWS_H_
