// The HTTP/1.1 server: a TCP listener and one thread per connection, so that a
// request blocked on a driver never holds up another; a thread whose connection
// ended serves the next. Keep-alive, no TLS. The limits keep idle or stalled
// clients from holding threads and descriptors.
#ifndef QUORVANE_HOST_HTTP_SERVER_H_
#define QUORVANE_HOST_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/http/message.h"
#include "util/result.h"

namespace host {

struct ServeLimits {
  // From the accept to the end of the first request's header. Short, as a
  // client that has not sent one by then is not going to.
  std::chrono::milliseconds firstHeader{std::chrono::seconds(5)};
  // From the end of a reply to the end of the next request's header on a
  // kept-alive connection, idle time included.
  std::chrono::milliseconds header{std::chrono::seconds(30)};
  // Longest wait for any progress of a body being read or a reply being written.
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
  // A connection that has sent no request a handler vouched for
  // (HttpRequest::vouched) holds its slot only while it reads: it is closed
  // after its reply, a reply that it does not take whole within this time is
  // dropped, and one it is not taking may be cut at the cap at once.
  std::chrono::milliseconds unvouchedReply{std::chrono::seconds(5)};
  // How long a connection that has sent nothing since it came, or since its
  // last reply, is left alone before it may be closed to make room: its client
  // may be sending a request at that very moment.
  std::chrono::milliseconds quietGrace{250};
  // After the last reply of a connection that ends with request bytes still
  // coming, how long its client's input is read and dropped before the close,
  // so that a reset does not cost the client that reply. Lingering holds no
  // request: at the cap it may be cut at once.
  std::chrono::milliseconds linger{std::chrono::seconds(2)};
  // Connections served at once, so that sockets can never take every
  // descriptor. At the cap a new client closes the connection that has waited
  // longest for a request header (or the reply above), and waits only when
  // every one is busy with a request, or holds one that has come but is not
  // read yet. Sockets so closed may linger for a moment, at most an eighth of
  // the cap more.
  size_t maxConnections = 512;
};

class HttpListener {
 public:
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // The address actually bound, "host:port" with an IPv6 host in brackets.
  std::string localAddress() const;

  // Accepts connections and runs `handler` for every request. Returns only when
  // accepting fails for a reason other than a passing shortage.
  util::Status serve(HttpHandler handler, ServeLimits limits = {});

 private:
  friend util::Result<std::unique_ptr<HttpListener>> listenTCP(std::string_view addr);
  struct Impl;
  explicit HttpListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Listens on "host:port": an empty host is every interface, port 0 or an empty
// port a free port.
// Errors read "listen tcp <addr>: <reason>".
util::Result<std::unique_ptr<HttpListener>> listenTCP(std::string_view addr);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_SERVER_H_
