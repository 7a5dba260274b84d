#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/http_server.h"

namespace host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ::testing::EndsWith;
using ::testing::Not;

TEST(HttpListen, AnEmptyPortTakesAFreePort) {
  for (const char* addr : {"127.0.0.1:", "127.0.0.1:0", ":"}) {
    SCOPED_TRACE(addr);
    auto listener = listenTCP(addr);
    ASSERT_TRUE(listener.ok()) << listener.text();
    EXPECT_THAT((*listener)->localAddress(), Not(EndsWith(":0")));
  }
}

// What the server sends on one request before it closes, or "" when it closes
// at once; gives up after a few seconds.
std::string oneRequest(const std::string& port) {
  asio::io_context io;
  tcp::socket sock(io);
  tcp::resolver resolver(io);
  asio::connect(sock, resolver.resolve("127.0.0.1", port));
  asio::write(sock, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return got + "<timed out>";
    const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Serves on a loopback port, makes thread creation fail for one connection and
// then lets it work again; exits 0 when the first connection was closed unserved
// and the second one was answered.
[[noreturn]] void serveWithoutThreadsOnce() {
  auto listener = listenTCP("127.0.0.1:0");
  if (!listener.ok()) std::_Exit(2);
  const std::string addr = (*listener)->localAddress();
  const std::string port = addr.substr(addr.rfind(':') + 1);
  std::thread([l = listener->get()] {
    (void)l->serve([](HttpRequest&, HttpResponse& res) { res.body = "ok"; });
  }).detach();

  // A stack no address space can hold makes every new thread fail to start.
  pthread_attr_t saved;
  pthread_attr_t huge;
  pthread_getattr_default_np(&saved);
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t{1} << 50);
  pthread_setattr_default_np(&huge);
  if (!oneRequest(port).empty()) std::_Exit(3);
  pthread_setattr_default_np(&saved);

  const std::string reply = oneRequest(port);
  std::_Exit(reply.starts_with("HTTP/1.1 200") && reply.ends_with("ok") ? 0 : 4);
}

TEST(HttpListenDeathTest, AConnectionWithoutAThreadIsDroppedAndAcceptingGoesOn) {
#if defined(__GLIBC__)
  EXPECT_EXIT(serveWithoutThreadsOnce(), ::testing::ExitedWithCode(0), "");
#else
  GTEST_SKIP() << "needs glibc's default thread attributes";
#endif
}

}  // namespace
}  // namespace host
