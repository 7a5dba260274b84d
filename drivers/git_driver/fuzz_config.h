// What the Git driver's fuzz targets parse with.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_FUZZ_CONFIG_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_FUZZ_CONFIG_H_

#include <string>

#include "drivers/git_driver/git_command.h"

namespace git_driver {

// A repository that does not exist: no path of the input reaches a real file.
inline const gitConfig kFuzzConfig{"/nonexistent-fuzz-repository", "git", 3, 1 << 20};
inline const std::string kFuzzCommitId(40, 'a');

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_FUZZ_CONFIG_H_
