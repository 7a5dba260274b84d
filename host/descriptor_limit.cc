/*
 * Moves the soft RLIMIT_NOFILE between the value the process started with and the hard limit. The
 * start value goes to children as a decimal count or the word "unlimited" in an environment
 * variable. The restoring side parses that value back and then removes the variable.
 */
#include "host/descriptor_limit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "util/syserr.h"
#include "util/text.h"

namespace host {

void recordOriginalDescriptorLimit() {
  rlimit lim{};
  // If the limit cannot be read, nothing is recorded, and a driver later keeps whatever limit it
  // inherits.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const std::string value =
      lim.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(lim.rlim_cur);
  ::setenv(std::string(kOriginalDescriptorLimitVar).c_str(), value.c_str(), 1);
}

util::Result<rlim_t> raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return util::SysError("getrlimit", "", errno);
  // Already at the hard limit, even when both are infinite, so no setrlimit call is made and the
  // value is returned as it is.
  if (lim.rlim_cur == lim.rlim_max) return lim.rlim_cur;
  rlimit raised = lim;
  raised.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
#if defined(__APPLE__)
    // macOS refuses more than OPEN_MAX descriptors whatever the hard limit says.
    raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, OPEN_MAX);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
#endif
    return util::SysError("setrlimit", "", errno);
  }
  return raised.rlim_cur;
}

void restoreOriginalDescriptorLimit() {
  const std::string name(kOriginalDescriptorLimitVar);
  const char* value = ::getenv(name.c_str());
  // Nothing recorded: the limit is left untouched and there is no variable to drop.
  if (value == nullptr) return;
  rlimit lim{};
  int64_t soft = 0;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    if (std::string_view(value) == "unlimited") {
      lim.rlim_cur = RLIM_INFINITY;
    } else if (util::ParseInt64(value, &soft) && soft > 0) {
      lim.rlim_cur = static_cast<rlim_t>(soft);
    }
    // A recorded value above a finite hard limit, for example 1048576 against a hard 4096, is
    // clamped to 4096, since setrlimit would refuse it.
    if (lim.rlim_max != RLIM_INFINITY &&
        (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > lim.rlim_max)) {
      lim.rlim_cur = lim.rlim_max;
    }
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
  ::unsetenv(name.c_str());
}

}  // namespace host
