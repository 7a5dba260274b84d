#include "host/api.h"

#include <string>

#include "host/http/query.h"
#include "host/api_records.h"
#include "host/http/reply.h"
#include "web/web.h"
#include "util/duration.h"

namespace host {

void registerRoutes(HttpMux& mux, Store& store) {
  auto bind = [&store](void (*h)(Store&, HttpRequest&, HttpResponse&)) {
    return [&store, h](HttpRequest& req, HttpResponse& res) { h(store, req, res); };
  };
  mux.fallback(handleIndex);
  mux.handle("/api/drivers", bind(handleDrivers));
  mux.handle("/api/upload-settings", bind(handleUploadSettings));
  mux.handle("/api/upload", bind(handleUpload));
  mux.handle("/api/load", bind(handleLoad));
  mux.handle("/api/list", bind(handleList));
  mux.handle("/api/autoLoad", bind(handleAutoLoad));
  mux.handle("/api/loadChild", bind(handleLoadChild));
  mux.handle("/api/unload", bind(handleUnload));
  mux.handle("/api/data", bind(handleData));
}

void handleIndex(HttpRequest&, HttpResponse& res) {
  res.status = 200;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body = std::string(web::webIndex);
}

void handleDrivers(Store&, HttpRequest&, HttpResponse& res) { replyJSON(res, encodeStringList(Store::listDrivers())); }

void handleUploadSettings(Store& store, HttpRequest&, HttpResponse& res) {
  UploadSettingsResponse out;
  out.maxUploadBytes = store.maxUploadBytes();
  out.maxRetainedUploadBytes = store.maxRetainedUploadBytes();
  out.uploadIdleTimeout = util::FormatDuration(store.uploadIdleTimeout());
  replyJSON(res, encode(out));
}

void handleList(Store& store, HttpRequest&, HttpResponse& res) {
  store.restartRootIfEnded();
  const auto rows = store.rootResources();
  ListResponse out;
  if (rows) out.resources = *rows;
  replyJSON(res, encode(out));
}

void handleData(Store& store, HttpRequest& req, HttpResponse& res) {
  const std::string hid = queryValue(req.query, "handle");
  const int64_t offset = parseI64(queryValue(req.query, "offset"), 0);
  const int64_t length = parseI64(queryValue(req.query, "length"), -1);
  store.restartRootIfEnded();
  const auto handle = store.getHandle(hid);
  if (!handle) return replyError(res, 404, "unknown handle");
  // Small rows go out whole with their length; a larger one streams as it
  // arrives, so that no row is held in memory whatever its size.
  constexpr size_t kPiece = size_t{1} << 16;
  auto range = store.openChildRange(*handle, offset, length);
  if (!range.ok()) return replyError(res, 500, range.text());
  std::string first;
  util::Status st = (*range)->read(&first, kPiece);
  if (!st.ok()) return replyError(res, 500, st.text());
  if ((*range)->done()) {
    if ((*range)->empty()) first.clear();
    return replyBytes(res, std::move(first));
  }
  res.status = 200;
  res.setHeader("Content-Type", "application/octet-stream");
  std::shared_ptr<ChildRange> rest = std::move(*range);
  res.stream = [rest, first = std::move(first)](const BodySink& send) mutable {
    bool client = send(first);
    std::string piece;
    while (!rest->done()) {
      piece.clear();
      if (!rest->read(&piece, kPiece).ok()) return false;
      // With the client gone the rest is still read, and dropped, so that the
      // driver is in step for its next request.
      if (client) client = send(piece);
    }
    // "size" 0 after bytes went out: the reply contradicts itself.
    return client && !rest->empty();
  };
}

}  // namespace host
