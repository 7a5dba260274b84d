// The reply forms of the HTTP API.
#ifndef QUORVANE_HOST_HTTP_REPLY_H_
#define QUORVANE_HOST_HTTP_REPLY_H_

#include <string>
#include <string_view>

#include "host/http/message.h"

namespace host {

// 200, application/json, the compact JSON and a newline.
void replyJSON(HttpResponse& res, std::string json);

// `status`, plain text, the message and a newline.
void replyError(HttpResponse& res, int status, std::string_view message);

// 200, application/octet-stream, the bytes with their length.
void replyBytes(HttpResponse& res, std::string bytes);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_REPLY_H_
