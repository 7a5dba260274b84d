// The URL the host announces, and asking the desktop to open it.
#ifndef QUORVANE_HOST_BROWSER_H_
#define QUORVANE_HOST_BROWSER_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace host {

// The URL for a bound "host:port": the wildcard hosts become localhost, an IPv6
// host is bracketed; an address that cannot be split is used as it is.
std::string browserURL(std::string_view boundAddr);

// Starts the system's opener with `url` (/usr/bin/open where it exists, else
// xdg-open from PATH) without waiting for it; the child is reaped in the
// background. Fails only when no opener could be started.
util::Status openBrowser(const std::string& url);

}  // namespace host

#endif  // QUORVANE_HOST_BROWSER_H_
