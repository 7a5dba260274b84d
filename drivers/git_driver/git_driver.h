// Opens "git" rows: a Git working tree's summary, history, commits, committed
// files and working-tree changes, read through the `git` command only, and the
// bytes of every file row among them.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_GIT_DRIVER_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_GIT_DRIVER_H_

#include "drivers/git_driver/git_command.h"
#include "drivers/git_driver/history_views.h"
#include "drivers/git_driver/mount_state.h"
#include "util/result.h"

namespace git_driver {

// The whole life of the driver: document, mount state, configuration, one
// listing, then serving until standard input ends.
void Run();

// The listing of the state's view; the state has been validated.
util::Result<GitListing> listLevel(const gitConfig& cfg, const MountState& state);

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_GIT_DRIVER_H_
