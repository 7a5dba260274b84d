// The streamed /api/data route over real HTTP, against scripted drivers that
// fail in the middle of a reply.
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "host/api.h"
#include "host/http/server.h"
#include "host/store.h"
#include "host/store_test_support.h"
#include "util/process.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class HttpDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process::IgnoreSigpipe();
    setenv("FAKE_ROOT", "long_reply", 1);
    store_ = NewStore(FakeLaunch(*new FakeClock())).release();
    auto rows = store_->loadRootDriver();
    ASSERT_TRUE(rows.ok()) << rows.text();
    for (const Resource& r : *rows) handles_[r.name] = r.handle;
    auto listener = listenTCP("127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.text();
    const std::string addr = (*listener)->localAddress();
    port_ = addr.substr(addr.rfind(':') + 1);
    std::thread([l = std::move(*listener)] {
      static HttpMux mux;
      registerRoutes(mux, *store_);
      // serve returns only on a failure, which the requests then show.
      (void)l->serve([](HttpRequest& req, HttpResponse& res) { mux.serve(req, res); });
    }).detach();
  }

  struct Reply {
    int status = 0;
    std::string body;
    bool chunked = false;
    beast::error_code ec;  // set when the body did not arrive whole
  };

  // One GET, read by Beast's parser as any HTTP client reads it.
  static Reply Get(const std::string& target) {
    asio::io_context io;
    tcp::socket sock(io);
    asio::connect(sock, tcp::resolver(io).resolve("127.0.0.1", port_));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + port_);
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 30);
    Reply r;
    http::read(sock, buf, parser, r.ec);
    r.status = parser.get().result_int();
    r.body = parser.get().body();
    r.chunked = parser.chunked();
    return r;
  }

  static std::string Data(const std::string& name) { return "/api/data?handle=" + handles_[name]; }

  static inline Store* store_ = nullptr;
  static inline std::map<std::string, std::string> handles_;
  static inline std::string port_;
};

TEST_F(HttpDataTest, ALargeRowStreamsWhole) {
  Reply r = Get(Data("x"));
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.body, std::string(600000, '\0'));
}

// Bytes already went out, so the status cannot change: the transfer must end
// incomplete rather than look like a shorter file. The instance answers the
// next request when it is still in step.
TEST_F(HttpDataTest, AReplyThatFailsMidwayEndsTheTransferIncomplete) {
  Reply bad = Get(Data("bad"));
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.ec, http::error::partial_message);
  EXPECT_LT(bad.body.size(), 600000u);
  Reply after = Get(Data("x"));
  EXPECT_FALSE(after.ec);
  EXPECT_EQ(after.body.size(), 600000u);
}

// A client that goes away mid-download leaves the driver in step.
TEST_F(HttpDataTest, AClientThatLeavesMidwayLeavesTheDriverUsable) {
  {
    asio::io_context io;
    tcp::socket sock(io);
    asio::connect(sock, tcp::resolver(io).resolve("127.0.0.1", port_));
    const std::string req = "GET " + Data("x") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    char some[1000];
    sock.read_some(asio::buffer(some));
  }
  Reply next = Get(Data("x"));
  EXPECT_FALSE(next.ec) << next.ec.message();
  EXPECT_EQ(next.body.size(), 600000u);
}

// Last: the driver ends in the middle of its reply.
TEST_F(HttpDataTest, ADriverThatEndsMidReplyEndsTheTransferIncomplete) {
  Reply cut = Get(Data("cut"));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.ec, http::error::partial_message);
  EXPECT_GT(cut.body.size(), 0u);
}

}  // namespace
}  // namespace host
