// Reading a route's JSON request body: bounded in size, and only its first JSON
// value is read, with the stream reader's error texts ("EOF" for an empty body).
#ifndef QUORVANE_HOST_HTTP_JSON_BODY_H_
#define QUORVANE_HOST_HTTP_JSON_BODY_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "host/http/message.h"
#include "util/json.h"
#include "util/result.h"

namespace host {

inline constexpr uint64_t maxJSONBodyBytes = 1 << 20;

// Reads the body and hands its first JSON value to `decode`. A body longer than
// maxJSONBodyBytes sets *tooLarge and fails; so do a read failure, a body that
// is not JSON and a failing `decode`, each with its own text.
util::Status decodeJSONBody(HttpRequest& req, bool* tooLarge,
                            const std::function<util::Status(const json::Value&)>& decode);

// 413 for a JSON body over maxJSONBodyBytes.
void replyJSONBodyTooLarge(HttpResponse& res, std::string_view route);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_JSON_BODY_H_
