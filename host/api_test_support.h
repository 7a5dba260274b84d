// For tests of the HTTP API over real connections: the routes served on a
// loopback port for the rest of the test process.
#ifndef QUORVANE_HOST_API_TEST_SUPPORT_H_
#define QUORVANE_HOST_API_TEST_SUPPORT_H_

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/api.h"
#include "host/http/server.h"
#include "host/store.h"

namespace host {

// Serves the routes over `store`, which must outlive the process's tests;
// returns the port, or an empty text after a test failure.
inline std::string ServeApiOnLoopback(Store& store) {
  auto listener = listenTCP("127.0.0.1:0");
  EXPECT_TRUE(listener.ok()) << listener.text();
  if (!listener.ok()) return "";
  const std::string addr = (*listener)->localAddress();
  std::thread([l = std::move(*listener), &store] {
    HttpMux mux;
    registerRoutes(mux, store);
    (void)l->serve([&mux](HttpRequest& req, HttpResponse& res) { mux.serve(req, res); });
  }).detach();
  return addr.substr(addr.rfind(':') + 1);
}

}  // namespace host

#endif  // QUORVANE_HOST_API_TEST_SUPPORT_H_
