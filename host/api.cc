#include "host/api.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "host/api_records.h"
#include "host/http/query.h"
#include "host/http/reply.h"
#include "host/row_download.h"
#include "util/duration.h"
#include "util/format.h"
#include "util/hugepages.h"
#include "web/web.h"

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

void handleDrivers(Store&, HttpRequest&, HttpResponse& res) {
  replyJSON(res, encodeStringList(Store::listDrivers()));
}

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
  // A value that is no number, or does not decode, must not serve other
  // bytes than were asked for.
  int64_t offset = 0;
  int64_t length = -1;
  for (auto [name, value] : {std::pair{"offset", &offset}, std::pair{"length", &length}}) {
    const std::optional<QueryParam> param = firstQueryParam(req.query, name);
    if (!param) continue;
    const std::optional<int64_t> parsed =
        param->value ? parseI64(*param->value, *value) : std::nullopt;
    if (!parsed) {
      const std::string_view got = param->value ? std::string_view(*param->value) : param->raw;
      return replyError(res, 400,
                        fmt::format("cannot read /api/data request: expected {} to be a decimal "
                                    "integer of at most 64 bits, got {}",
                                    name, util::Quote(got)));
    }
    *value = *parsed;
  }
  store.restartRootIfEnded();
  const auto handle = store.getHandle(hid);
  if (!handle) return replyError(res, 404, "unknown handle");
  if (auto why = whyNoBytes(*handle)) return replyError(res, 404, *why);
  // A reply read whole with its first bytes goes out with its length; a
  // longer one as it is read, never holding the driver while the client reads.
  auto download = RowDownload::open(store, *handle, offset, length);
  if (!download.ok()) return replyError(res, 500, download.text());
  if ((*download)->complete()) {
    return replyBytes(res, std::string((*download)->takeFirst().view()));
  }
  res.status = 200;
  res.setHeader("Content-Type", "application/octet-stream");
  res.streamLength = (*download)->length();
  std::shared_ptr<RowDownload> rest = std::move(*download);
  res.stream = [rest](const BodySink& send) {
    // Whichever way the client or the driver ends it, reading stops here.
    struct Stop {
      RowDownload& d;
      ~Stop() { d.stop(); }
    } stop{*rest};
    // The last byte of an announced length goes out only once the reply is
    // known to end there: a row that grew must not look whole to the client.
    const std::optional<uint64_t> announced = rest->length();
    hugepages::Bytes held = rest->takeFirst();
    uint64_t sent = 0;
    for (;;) {
      const bool last = announced && sent + held.size() >= *announced;
      if (!last) {
        if (!send(held.view())) return false;
        sent += held.size();
        rest->recycle(std::exchange(held, hugepages::Bytes()));
      }
      util::Result<hugepages::Bytes> piece = rest->next();
      if (!piece.ok()) return false;
      if (piece->empty()) return send(held.view());
      if (last) return false;  // longer than announced
      held = std::move(*piece);
    }
  };
}

}  // namespace host
