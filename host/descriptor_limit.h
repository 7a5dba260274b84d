// The host keeps a socket per connection and two pipes per running driver, so
// it raises its soft limit on open descriptors to the hard one. Other programs
// are not built for that: the children get the limit the host was started with.
//
// posix_spawn cannot set a child's limit, and lowering the host's own limit
// around each start would make other threads' opens fail meanwhile. So the host
// leaves the original value in its environment, which its children inherit,
// and a driver, the only child that outlives the start-up, restores the limit
// first thing, before it starts git or kubectl. The value is no secret and the
// messages between host and driver do not change. The browser opener is
// started before the host raises its limit.
#ifndef QUORVANE_HOST_DESCRIPTOR_LIMIT_H_
#define QUORVANE_HOST_DESCRIPTOR_LIMIT_H_

#include <sys/resource.h>

#include <string_view>

#include "util/result.h"

namespace host {

// Where the host leaves its original soft limit for its children.
inline constexpr std::string_view kOriginalDescriptorLimitVar = "QUORVANE_INTERNAL_ORIGINAL_NOFILE";

// Records the current soft limit for the children. Call before any thread starts.
void recordOriginalDescriptorLimit();

// Raises the soft limit to the hard one; returns the new soft limit.
util::Result<rlim_t> raiseDescriptorLimit();

// In a driver, before anything else: lowers the soft limit to the recorded one,
// when there is one, and drops the variable so that it goes no further.
void restoreOriginalDescriptorLimit();

}  // namespace host

#endif  // QUORVANE_HOST_DESCRIPTOR_LIMIT_H_
