// A small blocking HTTP/1.1 client for tests that talk to the real host.
#ifndef QUORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_
#define QUORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace itest {

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  // Sent as given; "Host" defaults to the server's host:port.
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // send the body chunked instead of with Content-Length
  // Adds "Authorization: Bearer" with the access token known for the server
  // (RememberToken, or a "?token=" in the base), unless the headers name one.
  bool sendToken = true;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool keepAlive = false;
  bool Has(std::string_view name) const;
  std::string Header(std::string_view name) const;  // empty when missing
};

// Makes every later call to `base` ("http://host:port") carry `token`.
// HostProcess does this for the host it started, so tests need not.
void RememberToken(const std::string& base, std::string token);

// One connection, reused for calls while the server keeps it alive.
class HttpConnection {
 public:
  // `base` is "http://host:port", or the URL the host printed
  // ("http://host:port/?token=..."), whose token is then sent.
  explicit HttpConnection(std::string base);
  ~HttpConnection();
  util::Result<HttpReply> Do(const HttpCall& call);
  // The two halves of Do, for a test that acts between sending a request and
  // reading its reply: Send returns once the request has been written.
  util::Status Send(const HttpCall& call);
  // Writes `bytes` as they are on the open connection: the body of a request
  // that Send announced with a length and did not carry.
  util::Status SendBytes(std::string_view bytes);
  util::Result<HttpReply> Receive(bool head = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One call on a fresh connection.
util::Result<HttpReply> HttpDo(const std::string& base, const HttpCall& call);

// For tests that must not wait for ever on a host that does not answer, and
// for bytes no client library would send: a socket connected to `port` on
// 127.0.0.1, or -1, with a receive buffer of `receiveBuffer` bytes when that
// is not 0 (a client that does not read then makes the host wait soon).
int ConnectLoopback(const std::string& port, int receiveBuffer = 0);
struct RawReply {
  std::string text;  // what came until the host closed, and "<timed out>" after `limit`
  double seconds = 0;
};
// Sends `request` as it is on a new connection and reads until the host
// closes it, for `limit` at most.
RawReply RawRequest(const std::string& port, std::string_view request,
                    std::chrono::milliseconds limit);
util::Result<HttpReply> HttpGet(const std::string& base, std::string target);
util::Result<HttpReply> HttpPost(const std::string& base, std::string target, std::string body);

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_
