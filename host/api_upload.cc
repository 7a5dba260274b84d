#include <fmt/format.h>

#include "host/api.h"
#include "host/api_records.h"
#include "host/http/reply.h"
#include "util/duration.h"

namespace host {
namespace {

// How long an upload waits for others being read to make room in the budget.
constexpr util::Duration kUploadAdmissionWait = std::chrono::seconds(30);

}  // namespace

void handleUpload(Store& store, HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return replyError(res, 405, "POST required for /api/upload");
  const int64_t limit = store.maxUploadBytes();
  if (req.contentLength && *req.contentLength > static_cast<uint64_t>(limit)) {
    return replyError(res, 413,
                      fmt::format("upload is {} bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most {} bytes",
                                  *req.contentLength, limit));
  }
  // Room in the retained budget is held before a byte of the body is read, so
  // that many clients at once cannot take the host's memory past the budget. A
  // chunked body may grow to the per-upload limit, so that much is held for it.
  const int64_t announced =
      req.contentLength ? static_cast<int64_t>(*req.contentLength) : req.chunked ? limit : 0;
  bool busy = false;
  auto admission = store.admitUpload(announced, kUploadAdmissionWait, &busy);
  if (!admission.ok()) {
    if (busy) return replyError(res, 503, admission.text());
    return replyError(res, 507, fmt::format("cannot retain upload: {}", admission.text()));
  }
  auto body = req.readBody(static_cast<uint64_t>(limit));
  if (!body.ok()) {
    return replyError(res, 400,
                      fmt::format("cannot read upload body: expected raw bytes, got read error: {}", body.text()));
  }
  if (body->overLimit) {
    return replyError(res, 413,
                      fmt::format("upload exceeds QUORVANE_MAX_UPLOAD_BYTES: read more than the allowed {} bytes",
                                  limit));
  }
  const auto size = static_cast<int64_t>(body->bytes.size());
  auto id = store.putBlob(std::move(body->bytes), std::move(admission).value());
  if (!id.ok()) return replyError(res, 507, fmt::format("cannot retain upload: {}", id.text()));
  replyJSON(res, encode(UploadResponse{*id, size}));
}

}  // namespace host
