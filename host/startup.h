#ifndef QUORVANE_HOST_STARTUP_H_
#define QUORVANE_HOST_STARTUP_H_

#include <string>
#include <vector>

namespace host {

// Starts the host on the directory arguments and serves until serving fails.
[[noreturn]] void runHost(const std::vector<std::string>& dirArgs);

}  // namespace host

#endif  // QUORVANE_HOST_STARTUP_H_
