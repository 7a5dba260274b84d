// The wrapper in front of every route: the CORS headers on every reply, and an
// empty 200 for OPTIONS on any path.
#ifndef QUORVANE_HOST_HTTP_CORS_H_
#define QUORVANE_HOST_HTTP_CORS_H_

#include "host/http/message.h"

namespace host {

HttpHandler withCORS(HttpHandler next);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_CORS_H_
