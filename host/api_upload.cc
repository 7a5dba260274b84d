#include <fmt/format.h>

#include <optional>

#include "host/api.h"
#include "host/api_records.h"
#include "host/http/reply.h"
#include "util/duration.h"

namespace host {
namespace {

// How long an upload waits for others being read to make room in the budget.
constexpr util::Duration kUploadAdmissionWait = std::chrono::seconds(30);

// 503 when uploads being read hold the room, so that trying again helps; 507
// when retained uploads do.
void refuseUpload(HttpResponse& res, const util::Error& why, bool busy) {
  if (busy) return replyError(res, 503, why.text);
  replyError(res, 507, fmt::format("cannot retain upload: {}", why.text));
}

}  // namespace

void handleUpload(Store& store, HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return replyError(res, 405, "POST required for /api/upload");
  const int64_t limit = store.maxUploadBytes();
  if (req.contentLength && *req.contentLength > static_cast<uint64_t>(limit)) {
    return replyError(
        res, 413,
        fmt::format("upload is {} bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most {} bytes",
                    *req.contentLength, limit));
  }
  // Room in the retained budget is held before a byte of the body is read, so
  // that many clients at once cannot take the host's memory past it: the
  // announced length, or, for a chunked body, the bytes read so far as they
  // come, each step waiting for room as an announced length does.
  std::optional<int64_t> announced;
  if (req.contentLength) announced = static_cast<int64_t>(*req.contentLength);
  bool busy = false;
  auto admission = store.admitUpload(announced, kUploadAdmissionWait, &busy);
  if (!admission.ok()) return refuseUpload(res, admission.error(), busy);
  util::Status refused;
  if (!req.contentLength) {
    req.bodyGrowth = [&](uint64_t bytes) {
      refused = admission->growTo(static_cast<int64_t>(bytes), kUploadAdmissionWait, &busy);
      return refused.ok();
    };
  }
  auto body = req.readBody(static_cast<uint64_t>(limit));
  if (!body.ok()) {
    return replyError(res, 400,
                      fmt::format("cannot read upload body: expected raw bytes, got read error: {}",
                                  body.text()));
  }
  if (body->stopped) return refuseUpload(res, refused.error(), busy);
  if (body->overLimit) {
    return replyError(
        res, 413,
        fmt::format("upload exceeds QUORVANE_MAX_UPLOAD_BYTES: read more than the allowed {} bytes",
                    limit));
  }
  const auto size = static_cast<int64_t>(body->bytes.size());
  auto id = store.putBlob(std::move(body->bytes), std::move(admission).value());
  if (!id.ok()) return replyError(res, 507, fmt::format("cannot retain upload: {}", id.text()));
  replyJSON(res, encode(UploadResponse{*id, size}));
}

}  // namespace host
