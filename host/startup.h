// Host start-up: the settings, the Store and its background tasks, the routes
// behind the CORS, origin and access-token guards, the listener and the URL it
// announces.
#ifndef QUORVANE_HOST_STARTUP_H_
#define QUORVANE_HOST_STARTUP_H_

#include <string>
#include <vector>

namespace host {

// Starts the host on the directory arguments and serves until serving fails.
[[noreturn]] void runHost(const std::vector<std::string>& dirArgs);

}  // namespace host

#endif  // QUORVANE_HOST_STARTUP_H_
