// Keeps other web sites out of the user's files: a browser page from another
// origin may not read the API, and neither may one that reached the host through
// a name of its own (DNS rebinding). Callers without an Origin header, such as
// scripts, and the host's own page are served.
#ifndef QUORVANE_HOST_HTTP_ORIGIN_GUARD_H_
#define QUORVANE_HOST_HTTP_ORIGIN_GUARD_H_

#include <optional>
#include <string>
#include <string_view>

#include "host/http/message.h"

namespace host {

// Why the request is refused, or nothing when it may be served. A request is
// refused when its Origin is present and is not "http://" and its Host, or when
// its Host names neither an IP address, nor "localhost", nor `listenHost`.
std::optional<std::string> refuseForeignRequest(const HttpRequest& req,
                                                std::string_view listenHost);

// Answers refused requests with 403 and their reason; passes the rest to `next`.
// Every API reply says that its type is not to be guessed, and every other
// reply, the page's, that only its own origin may frame it.
HttpHandler withSameOrigin(HttpHandler next, std::string listenHost);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_ORIGIN_GUARD_H_
