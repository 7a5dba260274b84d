// For tests of the HTTP API over real connections: the routes served on a
// loopback port for the rest of the test process.
#ifndef QUORVANE_HOST_API_TEST_SUPPORT_H_
#define QUORVANE_HOST_API_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/api.h"
#include "host/http/server.h"
#include "host/store.h"
#include "host/store_test_support.h"
#include "util/process.h"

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

// A Store whose drivers start as `launch` says, with its root driver loaded
// and its routes served on loopback; it lives for the rest of the process.
struct ServedStore {
  Store* store = nullptr;
  std::vector<Resource> rootRows;
  std::string port;
};
inline ServedStore ServeLoadedStore(DriverLaunch launch) {
  ServedStore out;
  out.store = NewStore(std::move(launch)).release();
  auto rows = out.store->loadRootDriver();
  EXPECT_TRUE(rows.ok()) << rows.text();
  if (rows.ok()) out.rootRows = std::move(*rows);
  out.port = ServeApiOnLoopback(*out.store);
  return out;
}

// One reply as an HTTP client reads it.
struct ApiReply {
  int status = 0;
  std::string body;
  bool chunked = false;
  std::optional<uint64_t> length;  // the announced Content-Length
  boost::beast::error_code ec;     // set when the body did not arrive whole
};

// One request on a new connection to the loopback port, with `body` when it
// is not empty, read by Beast's parser as any HTTP client reads it.
inline ApiReply ApiRequest(const std::string& port, boost::beast::http::verb method,
                           const std::string& target, const std::string& body = "") {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  asio::connect(sock, asio::ip::tcp::resolver(io).resolve("127.0.0.1", port));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + port);
  if (!body.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(sock, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 30);
  ApiReply r;
  http::read(sock, buf, parser, r.ec);
  r.status = static_cast<int>(parser.get().result_int());
  r.body = parser.get().body();
  r.chunked = parser.chunked();
  if (parser.content_length()) r.length = *parser.content_length();
  return r;
}

// A suite's Store over the scripted drivers, its root listing the rows that
// FAKE_ROOT=`Root` lists, served on loopback for the rest of the process.
// `InFlightBytes`: the in-flight budget, 0 for the default. A template so that
// each suite has a Store of its own.
template <const char* Root, int64_t InFlightBytes = 0>
class FakeDriverApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process::IgnoreSigpipe();
    setenv("FAKE_ROOT", Root, 1);
    DriverLaunch launch = FakeLaunch(*new FakeClock());
    launch.inFlightBytes = InFlightBytes;
    ServedStore served = ServeLoadedStore(std::move(launch));
    store_ = served.store;
    port_ = served.port;
    rootRows_ = std::move(served.rootRows);
  }
  // Leaves no driver running for the tests that count this process's children.
  static void TearDownTestSuite() { store_->stopDrivers(); }

  static ApiReply Get(const std::string& target) {
    return ApiRequest(port_, boost::beast::http::verb::get, target);
  }
  static ApiReply Post(const std::string& target, const std::string& body) {
    return ApiRequest(port_, boost::beast::http::verb::post, target, body);
  }
  // The handle of the root's row `i`, or of the row named `name` (empty when none is).
  static const std::string& HandleAt(size_t i) { return rootRows_.at(i).handle; }
  static std::string HandleNamed(std::string_view name) {
    for (const Resource& r : rootRows_) {
      if (r.name == name) return r.handle;
    }
    return "";
  }

  static inline Store* store_ = nullptr;
  static inline std::string port_;
  static inline std::vector<Resource> rootRows_;
};

}  // namespace host

#endif  // QUORVANE_HOST_API_TEST_SUPPORT_H_
