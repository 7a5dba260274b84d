// Routes a request by its exact path; every other path goes to the fallback.
#ifndef QUORVANE_HOST_HTTP_MUX_H_
#define QUORVANE_HOST_HTTP_MUX_H_

#include <map>
#include <string>

#include "host/http/message.h"

namespace host {

class HttpMux {
 public:
  void handle(std::string path, HttpHandler h) { routes_[std::move(path)] = std::move(h); }
  void fallback(HttpHandler h) { fallback_ = std::move(h); }
  // Without a fallback, an unrouted path is answered 404.
  void serve(HttpRequest& req, HttpResponse& res) const;

 private:
  std::map<std::string, HttpHandler, std::less<>> routes_;
  HttpHandler fallback_;
};

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_MUX_H_
