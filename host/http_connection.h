// One client connection: reads requests, runs the handler, writes the replies,
// until the client closes or a request cannot be kept alive.
#ifndef QUORVANE_HOST_HTTP_CONNECTION_H_
#define QUORVANE_HOST_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>

#include "host/http_message.h"

namespace host {

void serveConnection(boost::asio::ip::tcp::socket sock, const HttpHandler& handler);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_CONNECTION_H_
