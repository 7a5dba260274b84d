#include "host/http/token_guard.h"

#include <fmt/format.h>

#include <utility>

#include "host/http/access_token.h"
#include "host/http/query.h"
#include "host/http/reply.h"
#include "util/text.h"

namespace host {
namespace {

constexpr std::string_view kRefusal =
    "refusing API request without the access token: open the URL that Quorvane printed at start-up "
    "(the line \"Quorvane is running at ...\"), which carries the token";

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of the cookie `name` in a Cookie header; the first one counts.
std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view pair = trimBlanks(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && trimBlanks(pair.substr(0, eq)) == name) {
      std::string_view value = trimBlanks(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

// The credentials of "Bearer <token>"; the scheme is matched without regard to case.
std::string_view bearerToken(std::string_view header) {
  header = trimBlanks(header);
  constexpr std::string_view kScheme = "bearer";
  if (header.size() <= kScheme.size() ||
      !util::EqualFold(header.substr(0, kScheme.size()), kScheme))
    return {};
  const std::string_view rest = header.substr(kScheme.size());
  if (rest.front() != ' ' && rest.front() != '\t') return {};
  return trimBlanks(rest);
}

// A browser marks what another site's page asks for; the cookie it sends along
// then says nothing of the user's intent. Every port of a host is one site, so
// a page of any other local server could otherwise use the API.
bool fromAnotherSite(const HttpRequest& req) {
  return util::EqualFold(req.fetchSite, "same-site") ||
         util::EqualFold(req.fetchSite, "cross-site");
}

}  // namespace

std::string tokenURL(std::string_view browserURL, std::string_view token) {
  return fmt::format("{}/?token={}", browserURL, token);
}

bool carriesToken(const HttpRequest& req, std::string_view token, std::string_view cookieName) {
  // Both are compared, whatever the first gives, so that the time taken tells nothing.
  const bool byHeader = sameToken(bearerToken(req.authorization), token);
  const bool byCookie = sameToken(cookieValue(req.cookie, cookieName), token);
  return byHeader || byCookie;
}

HttpHandler withAccessToken(HttpHandler next, std::string token, std::string cookieName) {
  return [next = std::move(next), token = std::move(token), cookieName = std::move(cookieName)](
             HttpRequest& req, HttpResponse& res) {
    // Only a holder of the token has a claim on the host's connections.
    req.vouched = !fromAnotherSite(req) && carriesToken(req, token, cookieName);
    if (req.path.starts_with("/api/")) {
      if (!req.vouched) return replyError(res, 403, kRefusal);
      return next(req, res);
    }
    const bool fetches = req.method == "GET" || req.method == "HEAD";
    if (fetches && sameToken(queryValue(req.query, "token"), token)) {
      req.vouched = true;
      res.status = 303;
      res.setHeader("Set-Cookie",
                    fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookieName, token));
      res.setHeader("Location", "/");
      res.setHeader("Cache-Control", "no-store");
      res.setHeader("Referrer-Policy", "no-referrer");
      return;
    }
    next(req, res);
  };
}

}  // namespace host
