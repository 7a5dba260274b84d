// One HTTP request as the routes see it, and the reply they fill in.
#ifndef QUORVANE_HOST_HTTP_MESSAGE_H_
#define QUORVANE_HOST_HTTP_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/hugepages.h"
#include "util/result.h"

namespace host {

struct BodyRead {
  hugepages::Bytes bytes;
  bool overLimit = false;  // the body has more than the limit; the rest is not read
  bool stopped = false;    // HttpRequest::bodyGrowth refused more; the rest is not read
};

struct HttpRequest {
  std::string method;
  std::string path;   // the target's path, percent-decoded (parseRequestTarget)
  std::string query;  // after "?", still encoded
  std::string host;   // an absolute-form target's host, else the Host header; empty when missing
  std::optional<std::string> origin;
  std::string fetchSite;      // the Sec-Fetch-Site header a browser adds; empty when missing
  std::string authorization;  // the Authorization header; empty when missing
  std::string cookie;         // every Cookie header, joined by "; "
  std::optional<uint64_t> contentLength;  // the announced body length
  bool chunked = false;                   // the body's length is known only once read
  // Reads the body, at most `limit` bytes of it. Reads nothing more once the
  // body is known to be longer. A read that does not end with the whole body
  // has freed what it read by the time it returns. Callable once.
  std::function<util::Result<BodyRead>(uint64_t limit)> readBody;
  // When set before readBody: told the body's length so far each time it has
  // grown; returning false stops the read. The rest waits unread while it runs.
  std::function<bool(uint64_t bytesSoFar)> bodyGrowth;
  // Set by a handler when the request proves whom it comes from (the access
  // token). A connection none of whose requests did holds its slot only
  // while it reads (ServeLimits::unvouchedReply).
  bool vouched = false;
};

// Sends one piece of a streamed body; false once the client has gone.
using BodySink = std::function<bool(std::string_view piece)>;

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order first set
  std::string body;
  // Set instead of `body` for a body whose length is not known in advance: it
  // goes out in chunks after the headers, as `stream` hands pieces to the sink.
  // Returning false means the body was cut short: the connection is then
  // closed without the last chunk, so the client sees an incomplete transfer.
  std::function<bool(const BodySink& send)> stream;
  // Set with `stream` when the body's exact length is known in advance: the
  // body then goes out with that Content-Length, not in chunks. A stream that
  // hands over another number of bytes is cut short.
  std::optional<uint64_t> streamLength;

  // Replaces a header of that name (compared without regard to case).
  void setHeader(std::string_view name, std::string_view value);
  void deleteHeader(std::string_view name);
};

using HttpHandler = std::function<void(HttpRequest&, HttpResponse&)>;

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_MESSAGE_H_
