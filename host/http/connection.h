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

// How a connection tells the server when it may be closed to make room.
class ConnectionSlot {
 public:
  // The connection holds no request from now on: it waits for a header, or
  // lingers on its way out. The server may shut its socket down at any time.
  virtual void waiting() = 0;
  // A request is under way and must not be cut. False when the socket was
  // shut down meanwhile: the connection then ends without a word.
  virtual bool working() = 0;

 protected:
  ~ConnectionSlot() = default;
};

// Serves `sock` until the connection ends; the caller closes it. Starts as waiting.
void serveConnection(boost::asio::ip::tcp::socket& sock, const HttpHandler& handler,
                     const ServeLimits& limits, ConnectionSlot& slot);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_CONNECTION_H_
