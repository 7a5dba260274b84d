#include "host/http/origin_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <utility>

#include "host/http/reply.h"
#include "util/format.h"
#include "util/host_port.h"
#include "util/text.h"

namespace host {
namespace {

bool isIPLiteral(std::string_view host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

std::optional<std::string> refuseForeignRequest(const HttpRequest& req,
                                                std::string_view listenHost) {
  const std::string ownOrigin = "http://" + req.host;
  if (req.origin && *req.origin != ownOrigin) {
    return fmt::format(
        "refusing cross-origin request from {}: expected no Origin header or the origin {} of this "
        "host",
        util::Quote(*req.origin), util::Quote(ownOrigin));
  }
  const std::string_view host = util::HostHeaderHost(req.host);
  const bool known = (!host.empty() && isIPLiteral(host)) || util::EqualFold(host, "localhost") ||
                     (!listenHost.empty() && util::EqualFold(host, listenHost));
  if (!known) {
    return fmt::format(
        "refusing request for host {}: expected an IP address, \"localhost\" or the host named in "
        "QUORVANE_ADDR",
        util::Quote(req.host));
  }
  return std::nullopt;
}

HttpHandler withSameOrigin(HttpHandler next, std::string listenHost) {
  return [next = std::move(next), listenHost = std::move(listenHost)](HttpRequest& req,
                                                                      HttpResponse& res) {
    if (req.path.starts_with("/api/")) {
      // No reply of the API may be taken for a script or a style sheet, whatever its bytes look
      // like.
      res.setHeader("X-Content-Type-Options", "nosniff");
    } else {
      // The page acts with the user's cookie: another origin must not frame it and steer the
      // clicks.
      res.setHeader("Content-Security-Policy", "frame-ancestors 'self'");
      res.setHeader("X-Frame-Options", "SAMEORIGIN");
    }
    if (auto why = refuseForeignRequest(req, listenHost)) {
      replyError(res, 403, *why);
      return;
    }
    next(req, res);
  };
}

}  // namespace host
