/*
 * Sends a request to the handler for its exact path, else to the fallback, else answers 404.
 */
#include "host/http/mux.h"

#include "host/http/reply.h"

namespace host {

void HttpMux::serve(HttpRequest& req, HttpResponse& res) const {
  if (auto it = routes_.find(req.path); it != routes_.end()) {
    it->second(req, res);
  } else if (fallback_) {
    fallback_(req, res);
  } else {
    replyError(res, 404, "404 page not found");
  }
}

}  // namespace host
