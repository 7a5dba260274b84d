/*
 * Fills an HttpResponse with the status, Content-Type and body for the API's three reply kinds,
 * each replacing any body already set.
 */
#include "host/http/reply.h"

#include <utility>

namespace host {

void replyJSON(HttpResponse& res, std::string json) {
  res.status = 200;
  res.setHeader("Content-Type", "application/json");
  json.push_back('\n');
  res.body = std::move(json);
}

void replyError(HttpResponse& res, int status, std::string_view message) {
  res.status = status;
  // A length set earlier, as replyBytes sets one, would not describe this body, so it is removed.
  res.deleteHeader("Content-Length");
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body = std::string(message);
  res.body.push_back('\n');
}

void replyBytes(HttpResponse& res, std::string bytes) {
  res.status = 200;
  res.setHeader("Content-Type", "application/octet-stream");
  res.setHeader("Content-Length", std::to_string(bytes.size()));
  res.body = std::move(bytes);
}

}  // namespace host
