// Connections against the real host: idle sockets and over-long headers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class HostConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("root/a.txt", "a");
    itest::HostOptions opt;
    // A soft limit of 256, as on many desktops: 300 sockets would exhaust it
    // unless the host raises it.
    if (::access("/usr/bin/prlimit", X_OK) == 0) opt.nofileSoft = 256;
    host_ = std::make_unique<itest::HostProcess>(std::vector<std::string>{dir_.path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    base_ = *url;
    port_ = base_.substr(base_.rfind(':') + 1);
  }

  std::unique_ptr<tcp::socket> Connect() {
    auto sock = std::make_unique<tcp::socket>(io_);
    tcp::resolver resolver(io_);
    asio::connect(*sock, resolver.resolve("127.0.0.1", port_));
    return sock;
  }

  // What arrives until the server closes, or "<timed out>" appended after `limit`.
  static std::string ReadAll(tcp::socket& sock, std::chrono::milliseconds limit) {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{sock.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return got + "<timed out>";
      const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }

  itest::TempDir dir_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string base_, port_;
  asio::io_context io_;
};

TEST_F(HostConnectionsTest, ThreeHundredSilentSocketsDoNotStopAClient) {
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(Connect());
  // Some send half a header and stop there.
  for (int i = 0; i < 300; i += 3) asio::write(*idle[i], asio::buffer(std::string("GET /api/list HTTP/1.1\r\n")));

  const auto start = std::chrono::steady_clock::now();
  auto list = itest::HttpGet(base_, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  EXPECT_EQ(list->status, 200);
  auto page = itest::HttpGet(base_, "/");
  ASSERT_TRUE(page.ok()) << page.text();
  EXPECT_EQ(page->status, 200);
  // Well before any silent socket could have timed out and made room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(HostConnectionsTest, AHeaderOverTheLimitGets431) {
  struct Case {
    const char* what;
    std::string fields;
  };
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "X-Field-" + std::to_string(i) + ": some value here\r\n";
  const Case cases[] = {
      {"one field of 70000 bytes", "X-Big: " + std::string(70000, 'a') + "\r\n"},
      {"one field of 2 MB", "X-Big: " + std::string(2000000, 'a') + "\r\n"},
      {"many short fields", many},
  };
  for (const Case& c : cases) {
    auto sock = Connect();
    boost::system::error_code ec;
    asio::write(*sock, asio::buffer("GET /api/list HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\n" + c.fields + "\r\n"),
                ec);
    const std::string reply = ReadAll(*sock, std::chrono::seconds(10));
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 431 ")) << c.what;
    EXPECT_THAT(reply, HasSubstr("cannot read request: expected a header of at most 65536 bytes, got more\n"))
        << c.what;
  }
  // The host goes on serving.
  auto list = itest::HttpGet(base_, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  EXPECT_EQ(list->status, 200);
}

}  // namespace
