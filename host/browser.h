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

// Starts the system's opener with `url` (`systemOpener` where this process may
// run it, else xdg-open from PATH) without waiting for it; the child is reaped
// in the background. Fails only when no opener could be started, saying why of
// each one tried.
util::Status openBrowser(const std::string& url, const std::string& systemOpener = "/usr/bin/open");

}  // namespace host

#endif  // QUORVANE_HOST_BROWSER_H_
