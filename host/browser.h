// The URL the host announces, and asking the desktop to open it without
// putting the access token where another local user could read it.
#ifndef QUORVANE_HOST_BROWSER_H_
#define QUORVANE_HOST_BROWSER_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace host {

// The URL for a bound "host:port": the wildcard hosts become localhost, an IPv6
// host is bracketed; an address that cannot be split is used as it is.
std::string browserURL(std::string_view boundAddr);

// The page that sends a browser on to `url`: a script and a meta refresh, with a
// link for a browser that follows neither.
std::string launchPageHTML(std::string_view url);

// Writes launchPageHTML(url) to "quorvane.html" in a new folder of its own and
// returns the file's path. Any local user can read a command line, but not this
// file: the folder is made by mkdtemp, mode 0700, under $XDG_RUNTIME_DIR when
// that is a folder of this user's that nobody else may enter, else under
// $TMPDIR or /tmp, and the file is then made in it, mode 0600. Both are removed
// by removeLaunchPage, which runs when the process ends on SIGINT, SIGTERM or
// SIGHUP (where these were not ignored) or on a fatal log line; a host killed
// otherwise leaves them, with a token that no running host accepts. One page at
// a time: a second call fails.
util::Result<std::string> writeLaunchPage(std::string_view url);

// Removes the page and its folder, if made; safe to call from a signal handler.
void removeLaunchPage();

// Starts the system's opener with `target` as its one argument (`systemOpener`
// where this process may run it, else xdg-open from PATH) without waiting for
// it; the child is reaped in the background and its output discarded. Fails
// only when no opener could be started, saying why of each one tried. The
// arguments of every process can be read by every local user, so `target` is
// the page of writeLaunchPage, never the URL with the token.
util::Status openBrowser(const std::string& target,
                         const std::string& systemOpener = "/usr/bin/open");

}  // namespace host

#endif  // QUORVANE_HOST_BROWSER_H_
