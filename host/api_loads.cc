/*
 * Serves the routes that start a driver over an uploaded resource or over a row's handle, and the
 * route that stops a driver's session. Each load handler decodes its JSON body through readRecord,
 * then checks the driver and the resource or handle before asking the Store for a listing. The
 * listing goes to replyListing, which either encodes the whole reply at once or streams it in
 * pieces. The two handle routes call restartRootIfEnded before looking up the handle, and answer a
 * kind with no driver with the fixed leaf reply.
 */
#include <fmt/format.h>

#include "host/api.h"
#include "host/api_records.h"
#include "host/dispatch.h"
#include "host/http/json_body.h"
#include "host/http/reply.h"
#include "util/format.h"

namespace host {
namespace {

// Reads the route's JSON body into *out. On a failure answers the request, 413
// for a body too large, else 400 with describe(the error text), and returns false.
template <class Record>
bool readRecord(HttpRequest& req, HttpResponse& res, std::string_view route,
                util::Status (*decode)(const json::Value&, Record*), Record* out,
                std::string (*describe)(const std::string&)) {
  bool tooLarge = false;
  // The size flag is checked before the status, so an oversized body is answered 413 whatever
  // status the decode returned.
  auto st = decodeJSONBody(req, &tooLarge, [&](const json::Value& v) { return decode(v, out); });
  if (tooLarge) {
    replyJSONBodyTooLarge(res, route);
    return false;
  }
  if (!st.ok()) {
    replyError(res, 400, describe(st.text()));
    return false;
  }
  return true;
}

// A name that no driver answers to would start a process that ends at once:
// answers 400 naming the drivers there are, and returns true.
bool refuseUnknownDriver(const Store& store, std::string_view driver, HttpResponse& res) {
  // False means the store starts this driver and the caller goes on; the reply is written only on
  // refusal.
  if (store.startsDriver(driver)) return false;
  replyError(res, 400,
             fmt::format("cannot load driver {}: expected one of {}", util::Quote(driver),
                         util::ListText(Store::listDrivers())));
  return true;
}

// Answers with the loaded rows. A large listing is written from the rows as
// they are kept, a piece at a time through one reused buffer, with its exact
// length: its reply would otherwise be the largest buffer a load makes. The
// room the load holds in the budget is kept until the last piece is out.
void replyListing(HttpResponse& res, Store::LoadedListing loaded, std::string driver,
                  std::string session) {
  const ListingResponse out{*loaded.rows, std::move(driver), std::move(session)};
  // A listing of at most one piece is built whole by encode and written by replyJSON. Only larger
  // ones take the streamed path below.
  if (loaded.rows->jsonSize() <= Listing::kReplyPieceBytes) return replyJSON(res, encode(out));
  std::string tail = listingResponseTail(out) + "\n";
  res.status = 200;
  res.setHeader("Content-Type", "application/json");
  // The exact length is head, rows and tail added up: with the 13-byte head {"resources":, rows of
  // 1000 bytes and a 40-byte tail, it is 1053.
  res.streamLength = listingResponseHead.size() + loaded.rows->jsonSize() + tail.size();
  // The shared copy lets the stream callback own the listing, and with it the budget room, for as
  // long as the callback lives. `out` is not captured, and the callback reads the rows through
  // `kept`.
  auto kept = std::make_shared<Store::LoadedListing>(std::move(loaded));
  res.stream = [kept, tail = std::move(tail)](const BodySink& send) {
    // writeJSON sends the head, the rows in pieces of at most kReplyPieceBytes, and then the tail,
    // all through `send`.
    return kept->rows->writeJSON(listingResponseHead, tail, Listing::kReplyPieceBytes, send);
  };
}

}  // namespace

void handleLoad(Store& store, HttpRequest& req, HttpResponse& res) {
  // Any method but POST gets 405 before the body is read.
  if (req.method != "POST") return replyError(res, 405, "POST required for /api/load");
  LoadRequest in;
  if (!readRecord(req, res, "/api/load", decodeLoadRequest, &in, [](const std::string& err) {
        return fmt::format(
            "cannot decode /api/load request: expected JSON with res_id and driver, got error: {}",
            err);
      })) {
    return;
  }
  // The driver is checked before the resource, so an unknown driver gets 400 even when the
  // resource id is unknown as well.
  if (refuseUnknownDriver(store, in.driver, res)) return;
  if (!store.getBlob(in.resId)) {
    return replyError(res, 404,
                      fmt::format("cannot load driver {}: uploaded resource id {} is unknown",
                                  in.driver, in.resId));
  }
  // A failed load gets 500 with the store's text, after the driver and resource checks have
  // passed.
  auto rows = store.loadListingForBlob(in.driver, in.resId);
  if (!rows.ok()) {
    return replyError(res, 500,
                      fmt::format("cannot load driver {} on uploaded resource {}: {}", in.driver,
                                  in.resId, rows.text()));
  }
  // The session name is built from the driver and the resource id.
  replyListing(res, std::move(*rows), in.driver, driverInstanceName(in.driver, in.resId));
}

// Unlike the other routes, this one checks no method, and a decode failure is answered with the
// decoder's text alone.
void handleAutoLoad(Store& store, HttpRequest& req, HttpResponse& res) {
  AutoLoadRequest in;
  if (!readRecord(req, res, "/api/autoLoad", decodeAutoLoadRequest, &in,
                  [](const std::string& err) { return err; })) {
    return;
  }
  store.restartRootIfEnded();
  const auto handle = store.getHandle(in.handle);
  if (!handle) return replyError(res, 404, "unknown handle");
  const DriverChoice choice = driverForKind(in.kind);
  // When the kind maps to no driver, the fixed leaf reply is sent and no driver is started.
  if (choice.driver.empty()) return replyJSON(res, std::string(leafResponse));
  auto rows = store.loadListingForHandle(choice.driver, *handle);
  if (!rows.ok()) return replyError(res, 500, rows.text());
  // The name is copied into its own string because choice.driver is not passed to replyListing
  // directly.
  const std::string driver(choice.driver);
  replyListing(res, std::move(*rows), driver, driverInstanceName(driver, handle->hid));
}

void handleLoadChild(Store& store, HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return replyError(res, 405, "POST required for /api/loadChild");
  LoadChildRequest in;
  if (!readRecord(req, res, "/api/loadChild", decodeLoadChildRequest, &in,
                  [](const std::string& err) {
                    return fmt::format(
                        "cannot decode /api/loadChild request: expected JSON with handle and "
                        "optional driver, got error: {}",
                        err);
                  })) {
    return;
  }
  store.restartRootIfEnded();
  const auto handle = store.getHandle(in.handle);
  if (!handle)
    return replyError(res, 404, fmt::format("cannot load child: handle {} is unknown", in.handle));
  std::string driver = in.driver;
  // A driver named in the request must be one the store starts. With no driver named, one is
  // chosen from the request's kind, or from the handle's own kind when the request gives none.
  if (!driver.empty() && refuseUnknownDriver(store, driver, res)) return;
  if (driver.empty()) {
    const DriverChoice choice = driverForKind(in.kind.empty() ? handle->kind : in.kind);
    if (choice.driver.empty()) return replyJSON(res, std::string(leafResponse));
    driver = std::string(choice.driver);
  }
  auto rows = store.loadListingForHandle(driver, *handle);
  if (!rows.ok()) {
    // The error names the handle's id and child name, as well as the driver.
    return replyError(res, 500,
                      fmt::format("cannot load driver {} on handle {} child {}: {}", driver,
                                  handle->hid, handle->childName, rows.text()));
  }
  replyListing(res, std::move(*rows), driver, driverInstanceName(driver, handle->hid));
}

void handleUnload(Store& store, HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return replyError(res, 405, "POST required for /api/unload");
  UnloadRequest in;
  if (!readRecord(req, res, "/api/unload", decodeUnloadRequest, &in, [](const std::string& err) {
        return fmt::format(
            "cannot decode /api/unload request: expected JSON with session, got error: {}", err);
      })) {
    return;
  }
  // The reply is 200 whether or not a driver was stopped; `stopped` carries the outcome, and the
  // session is echoed back.
  const bool stopped = store.stopDriver(in.session);
  replyJSON(res, encode(UnloadResponse{in.session, stopped}));
}

}  // namespace host
