// The streamed /api/data route over real HTTP, against scripted drivers that
// fail in the middle of a reply.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/api_test_support.h"
#include "host/store.h"
#include "tests/support/wait.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr char kLongReply[] = "long_reply";

class HttpDataTest : public FakeDriverApiTest<kLongReply> {
 protected:
  static std::string Data(const std::string& name) {
    return "/api/data?handle=" + HandleNamed(name);
  }
};

TEST_F(HttpDataTest, ALargeRowStreamsWhole) {
  ApiReply r = Get(Data("x"));
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.body, std::string(600000, '\0'));
}

// Bytes already went out, so the status cannot change: the transfer must end
// incomplete rather than look like a shorter file. The instance answers the
// next request when it is still in step.
TEST_F(HttpDataTest, AReplyThatFailsMidwayEndsTheTransferIncomplete) {
  ApiReply bad = Get(Data("bad"));
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.ec, http::error::partial_message);
  EXPECT_LT(bad.body.size(), 600000u);
  ApiReply after = Get(Data("x"));
  EXPECT_FALSE(after.ec);
  EXPECT_EQ(after.body.size(), 600000u);
}

// A client that goes away mid-download leaves the row servable. This driver
// sends more than a window asks for, so its reply is not read to the end: its
// instance is stopped, and, being the root, started again for the next request.
TEST_F(HttpDataTest, AClientThatLeavesMidwayLeavesTheRowServable) {
  {
    asio::io_context io;
    tcp::socket sock(io);
    asio::connect(sock, tcp::resolver(io).resolve("127.0.0.1", port_));
    const std::string req = "GET " + Data("x") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    char some[1000];
    sock.read_some(asio::buffer(some));
  }
  // A request that meets the instance as it is being stopped may fail.
  ApiReply next;
  EXPECT_TRUE(itest::WaitUntil(
      [&] {
        next = Get(Data("x"));
        return !next.ec && next.status == 200;
      },
      itest::kEventDeadline, "the row to be served again"))
      << next.status << " " << next.body;
  EXPECT_EQ(next.body.size(), 600000u);
}

// Last: the driver ends in the middle of its reply.
TEST_F(HttpDataTest, ADriverThatEndsMidReplyEndsTheTransferIncomplete) {
  ApiReply cut = Get(Data("cut"));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.ec, http::error::partial_message);
  EXPECT_GT(cut.body.size(), 0u);
}

}  // namespace
}  // namespace host
