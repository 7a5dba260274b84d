#ifndef QUORVANE_DRIVERS_ROOT_DRIVER_ROOT_DRIVER_H_
#define QUORVANE_DRIVERS_ROOT_DRIVER_ROOT_DRIVER_H_

#include <string>

#include "util/result.h"

namespace root_driver {

// Lists the directory named by its one argument (or the working directory) and
// serves the bytes of anything below it.
void Run();

// The kubectl executable named by QUORVANE_KUBECTL, else "kubectl" on PATH.
util::Result<std::string> resolveKubectl();

}  // namespace root_driver

#endif  // QUORVANE_DRIVERS_ROOT_DRIVER_ROOT_DRIVER_H_
