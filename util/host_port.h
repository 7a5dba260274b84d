// Listen and Host-header addresses taken apart into their host and port.
#ifndef QUORVANE_UTIL_HOST_PORT_H_
#define QUORVANE_UTIL_HOST_PORT_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

struct HostPort {
  std::string host;  // without the brackets of "[v6]"
  std::string port;  // may be empty ("host:")
};

// "host:port" or "[v6]:port", split at the last colon. Errors: "missing port
// in address", "missing ']' in address", "too many colons in address".
Result<HostPort> SplitHostPort(std::string_view addr);

// The host part of a Host header, whose port is optional: "[v6]:port",
// "name:port" or a bare name; an unbracketed value with several colons is
// taken whole (a bare IPv6 address).
std::string_view HostHeaderHost(std::string_view header);

}  // namespace util

#endif  // QUORVANE_UTIL_HOST_PORT_H_
