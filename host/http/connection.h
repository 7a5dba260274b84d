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
  // The connection holds no request from now on: it waits for a header. The
  // server may shut its socket down once no request bytes wait in it unread.
  virtual void waiting() = 0;
  // Bytes of the header waited for have come.
  virtual void heard() = 0;
  // After some of a header has come: true while the connection waits for the
  // rest of it, false once it has more to read. While it waits, it holds half
  // a header, which the server may cut.
  virtual void stalled(bool waits) = 0;
  // A request is under way and must not be cut. False when the socket was
  // shut down meanwhile: the connection then ends without a word.
  virtual bool working() = 0;
  // The connection holds nothing worth keeping, whatever waits in its socket:
  // a client that proved nothing is not taking its reply, or the connection
  // is closing. The server may shut its socket down at any time.
  virtual void yielding() = 0;

 protected:
  ~ConnectionSlot() = default;
};

// Serves `sock` until the connection ends; the caller closes it. Starts as waiting.
void serveConnection(boost::asio::ip::tcp::socket& sock, const HttpHandler& handler,
                     const ServeLimits& limits, ConnectionSlot& slot);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_CONNECTION_H_
