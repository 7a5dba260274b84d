// The per-start access token: without it, any local process could read every
// file the host's user can read through the API. The token reaches the user only
// in the URL the host prints and opens.
#ifndef QUORVANE_HOST_HTTP_ACCESS_TOKEN_H_
#define QUORVANE_HOST_HTTP_ACCESS_TOKEN_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace host {

// 256 bits from the system's random source, as 64 lower-case hex digits.
util::Result<std::string> newAccessToken();

// Compares in time that depends only on the lengths, so that a client cannot
// find the token byte by byte from the reply times.
bool sameToken(std::string_view given, std::string_view token);

// The cookie that carries the token. Cookies are shared by every port of a host
// name, so the port is part of the name: two hosts side by side keep apart.
std::string tokenCookieName(std::string_view port);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_ACCESS_TOKEN_H_
