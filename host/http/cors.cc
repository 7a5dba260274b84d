/*
 * Wraps every handler so that each reply carries the CORS headers, OPTIONS gets them alone, and
 * .html paths are labelled HTML before the route runs.
 */
#include "host/http/cors.h"

#include <utility>

namespace host {

HttpHandler withCORS(HttpHandler next) {
  return [next = std::move(next)](HttpRequest& req, HttpResponse& res) {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "Content-Type");
    if (req.method == "OPTIONS") return;
    if (req.path.ends_with(".html")) res.setHeader("Content-Type", "text/html; charset=utf-8");
    next(req, res);
  };
}

}  // namespace host
