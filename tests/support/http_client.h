// A small blocking HTTP/1.1 client for tests that talk to the real host.
#ifndef QUORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_
#define QUORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_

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
  util::Result<HttpReply> Receive(bool head = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One call on a fresh connection.
util::Result<HttpReply> HttpDo(const std::string& base, const HttpCall& call);
util::Result<HttpReply> HttpGet(const std::string& base, std::string target);
util::Result<HttpReply> HttpPost(const std::string& base, std::string target, std::string body);

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_
