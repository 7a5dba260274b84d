/*
 * Reads a route's JSON body under maxJSONBodyBytes, parses its first value and hands it to the
 * route's decoder; replyJSONBodyTooLarge gives the matching 413.
 */
#include "host/http/json_body.h"

#include <fmt/format.h>

#include "host/http/reply.h"
#include "util/json_stream.h"

namespace host {

util::Status decodeJSONBody(HttpRequest& req, bool* tooLarge,
                            const std::function<util::Status(const json::Value&)>& decode) {
  *tooLarge = false;
  auto body = req.readBody(maxJSONBodyBytes);
  if (!body.ok()) return body.status();
  // An over-limit body is reported through *tooLarge, so that the caller can answer 413 rather
  // than a plain error.
  if (body->overLimit) {
    *tooLarge = true;
    return util::Error{"request body too large"};
  }
  auto doc = json::ParseFirst(body->bytes.view());
  if (!doc.ok()) return doc.error();
  return decode(doc->root());
}

void replyJSONBodyTooLarge(HttpResponse& res, std::string_view route) {
  replyError(
      res, 413,
      fmt::format("cannot read {} request: expected a JSON body of at most {} bytes, got more",
                  route, maxJSONBodyBytes));
}

}  // namespace host
