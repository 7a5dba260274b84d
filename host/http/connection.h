// One client connection: reads requests, runs the handler, writes the replies,
// until the client closes or a request cannot be kept alive.
#ifndef QUORVANE_HOST_HTTP_CONNECTION_H_
#define QUORVANE_HOST_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>

#include "host/http/message.h"
#include "host/http/server.h"

namespace host {

// The header limit of the parser: a longer header is answered 431.
inline constexpr uint32_t kHeaderLimit = 64 * 1024;

void serveConnection(boost::asio::ip::tcp::socket sock, const HttpHandler& handler, const ServeLimits& limits);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_CONNECTION_H_
