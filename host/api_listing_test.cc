// Large listings over real HTTP: the reply, written from the kept rows in
// pieces, is byte for byte the reply written whole from the same rows, and a
// client that leaves midway costs nothing but its own reply.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>

#include "host/api_records.h"
#include "host/api_test_support.h"
#include "host/messages.h"
#include "host/store.h"
#include "tests/support/wait.h"
#include "util/json.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr char kRows[] = "rows";

class HttpListingTest : public FakeDriverApiTest<kRows> {
 protected:
  static std::string LoadChildBody(size_t row, const std::string& driver) {
    return fmt::format(R"({{"handle":"{}","driver":"{}"}})", HandleAt(row), driver);
  }
};

TEST_F(HttpListingTest, ALargeListingIsTheSameBytesAsTheWholeReply) {
  ApiReply r = Post("/api/loadChild", LoadChildBody(0, "big_listing"));
  ASSERT_FALSE(r.ec) << r.ec.message();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  EXPECT_FALSE(r.chunked);
  ASSERT_TRUE(r.length.has_value());
  EXPECT_EQ(*r.length, r.body.size());
  EXPECT_GT(r.body.size(), size_t{1} << 19);

  // The rows as the browser reads them, written again by the encoder of a
  // reply held whole.
  auto doc = json::Document::Parse(r.body);
  ASSERT_TRUE(doc.ok()) << doc.text();
  DriverMsg msg;
  ASSERT_TRUE(DecodeDriverMsg(doc->root(), &msg).ok());
  ASSERT_EQ(msg.resources.size(), 20000u);
  EXPECT_EQ(msg.resources[5].name, "a<b\\5");
  EXPECT_EQ(msg.resources[7],
            (Resource{"caf\xc3\xa9", "text", INT64_MAX, msg.resources[7].handle}));
  EXPECT_EQ(msg.resources[8].name, "");
  const std::string session = "big_listing_" + HandleAt(0);
  EXPECT_EQ(r.body, encode(LoadResponse{msg.resources, "big_listing", session}) + "\n");
  // Handles are drawn in one block, in row order.
  const int64_t first = std::stoll(msg.resources[0].handle.substr(4));
  EXPECT_EQ(msg.resources[19999].handle, fmt::format("hdl-{}", first + 19999));
  auto h = store_->getHandle(msg.resources[12345].handle);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->childName, "[12345]");
  EXPECT_EQ(h->driverName, session);
}

TEST_F(HttpListingTest, AClientThatLeavesMidReplyLeavesTheHostServing) {
  {
    asio::io_context io;
    tcp::socket sock(io);
    asio::connect(sock, tcp::resolver(io).resolve("127.0.0.1", port_));
    const std::string body = LoadChildBody(1, "big_listing");
    const std::string req = fmt::format(
        "POST /api/loadChild HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n{}",
        body.size(), body);
    asio::write(sock, asio::buffer(req));
    char some[1000];
    sock.read_some(asio::buffer(some));
  }
  // The load that lost its client is kept, its room in the budget given back.
  ApiReply next = Post("/api/loadChild", LoadChildBody(2, "big_listing"));
  EXPECT_FALSE(next.ec) << next.ec.message();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body.size(), *next.length);
  EXPECT_NE(store_->getDriver("big_listing_" + HandleAt(1)), nullptr);
  // Once the first connection's writer has seen the client gone.
  EXPECT_TRUE(itest::WaitUntil([&] { return store_->inFlight().held() == 0; },
                               itest::kEventDeadline, "the room in the budget to be given back"))
      << store_->inFlight().held() << " bytes still held";
}

}  // namespace
}  // namespace host
