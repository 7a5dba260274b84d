// The HTTP API: one handler per route, each a thin layer over the Store.
#ifndef QUORVANE_HOST_API_H_
#define QUORVANE_HOST_API_H_

#include "host/http/message.h"
#include "host/http/mux.h"
#include "host/store.h"

namespace host {

// Registers every route on `mux`; the page takes every other path.
void registerRoutes(HttpMux& mux, Store& store);

void handleIndex(HttpRequest& req, HttpResponse& res);
void handleDrivers(Store& store, HttpRequest& req, HttpResponse& res);
void handleUploadSettings(Store& store, HttpRequest& req, HttpResponse& res);
void handleList(Store& store, HttpRequest& req, HttpResponse& res);
void handleData(Store& store, HttpRequest& req, HttpResponse& res);

// POST only; the body is the upload, bounded by the Store's per-upload limit.
void handleUpload(Store& store, HttpRequest& req, HttpResponse& res);

// JSON bodies of at most maxJSONBodyBytes.
void handleLoad(Store& store, HttpRequest& req, HttpResponse& res);       // POST only
void handleAutoLoad(Store& store, HttpRequest& req, HttpResponse& res);   // any method
void handleLoadChild(Store& store, HttpRequest& req, HttpResponse& res);  // POST only
void handleUnload(Store& store, HttpRequest& req, HttpResponse& res);     // POST only

}  // namespace host

#endif  // QUORVANE_HOST_API_H_
