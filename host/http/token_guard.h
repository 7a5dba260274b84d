// Lets only holders of the access token use the API. The page may be had
// without it, but all it could show needs the API. Opening the page through
// the URL the host printed hands the browser the token in a cookie and sends
// it on to "/", so that the token leaves the address bar and the history.
#ifndef QUORVANE_HOST_HTTP_TOKEN_GUARD_H_
#define QUORVANE_HOST_HTTP_TOKEN_GUARD_H_

#include <string>
#include <string_view>

#include "host/http/message.h"

namespace host {

// The URL the host prints and opens: the browser URL with the token.
std::string tokenURL(std::string_view browserURL, std::string_view token);

// True when the request carries the token, in "Authorization: Bearer <token>"
// or in the cookie `cookieName`.
bool carriesToken(const HttpRequest& req, std::string_view token, std::string_view cookieName);

// Paths under "/api/" without the token get 403, and so do those a browser
// marks as asked for by another site's page ("Sec-Fetch-Site" "same-site" or
// "cross-site"), whatever they carry; a GET of any other path with
// the right "token" query parameter gets the cookie and a redirect to "/".
// Requests with the token, not from another site, are vouched for.
HttpHandler withAccessToken(HttpHandler next, std::string token, std::string cookieName);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_TOKEN_GUARD_H_
