#include "host/http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  asio::write(sock,
              asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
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
    // serve returns only on a failure, which the requests then show.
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

// A server with `limits` on a loopback port, serving for the rest of the test
// program; returns the port.
std::string serveInBackground(HttpHandler handler, ServeLimits limits) {
  auto listener = listenTCP("127.0.0.1:0");
  EXPECT_TRUE(listener.ok()) << listener.text();
  HttpListener* l = listener->release();  // lives as long as the program
  const std::string addr = l->localAddress();
  // serve returns only on a failure, which the requests then show.
  std::thread([l, handler = std::move(handler), limits]() mutable {
    (void)l->serve(std::move(handler), limits);
  }).detach();
  return addr.substr(addr.rfind(':') + 1);
}

tcp::socket connectTo(asio::io_context& io, const std::string& port) {
  tcp::socket sock(io);
  tcp::resolver resolver(io);
  asio::connect(sock, resolver.resolve("127.0.0.1", port));
  return sock;
}

// What arrives until the server closes, with "<timed out>" after `limit` of silence.
std::string readUntilClosed(tcp::socket& sock, int limitMs) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, limitMs) <= 0) return got + "<timed out>";
    const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

ServeLimits shortLimits() {
  ServeLimits limits;
  limits.firstHeader = std::chrono::milliseconds(400);
  limits.header = std::chrono::milliseconds(400);
  limits.stall = std::chrono::milliseconds(400);
  limits.maxConnections = 8;
  return limits;
}

void replyOK(HttpRequest&, HttpResponse& res) { res.body = "ok"; }
// The same for a client who proved who it is, whose connection is kept alive.
void replyVouchedOK(HttpRequest& req, HttpResponse& res) {
  req.vouched = true;
  res.body = "ok";
}

TEST(HttpServeLimits, AHeaderMustArriveWholeInTime) {
  const std::string port = serveInBackground(replyOK, shortLimits());
  asio::io_context io;
  struct Case {
    const char* what;
    std::string sent;
    bool dripped;  // one more byte every 100 ms, which is progress but never a header
    std::string want;
  };
  const Case cases[] = {
      {"nothing sent", "", false, ""},
      {"half a header", "GET / HTTP/1.1\r\n", false, "HTTP/1.1 408 "},
      {"a header dripped byte by byte", "GET / HTTP/1.1\r\n", true, "HTTP/1.1 408 "},
  };
  for (const Case& c : cases) {
    tcp::socket sock = connectTo(io, port);
    const auto start = std::chrono::steady_clock::now();
    if (!c.sent.empty()) asio::write(sock, asio::buffer(c.sent));
    std::string reply;
    if (c.dripped) {
      boost::system::error_code ec;
      for (int i = 0; i < 30 && !ec; ++i) {
        // Only the pace under test: a slower drip is no more of a header.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        asio::write(sock, asio::buffer(std::string("X")), ec);
      }
    }
    reply = readUntilClosed(sock, 5000);
    EXPECT_THAT(reply, ::testing::StartsWith(c.want)) << c.what;
    EXPECT_THAT(reply, Not(::testing::HasSubstr("<timed out>"))) << c.what;
    if (!c.want.empty()) {
      EXPECT_THAT(reply, ::testing::HasSubstr(
                             "cannot read request: expected the whole header within 400ms"))
          << c.what;
    }
    const double took = secondsSince(start);
    EXPECT_GE(took, 0.35) << c.what;
    EXPECT_LT(took, 10.0) << c.what;
  }
}

TEST(HttpServeLimits, ABodyThatStopsFailsItsRead) {
  const std::string port = serveInBackground(
      [](HttpRequest& req, HttpResponse& res) {
        auto body = req.readBody(1000);
        res.body = body.ok() ? "read " + std::string(body->bytes.view()) : "error: " + body.text();
      },
      shortLimits());
  asio::io_context io;
  tcp::socket sock = connectTo(io, port);
  asio::write(
      sock,
      asio::buffer(std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345")));
  const std::string reply = readUntilClosed(sock, 5000);
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(reply, ::testing::EndsWith("error: no bytes arrived for 400ms"));
}

// A reply that keeps moving is never cut for a client whose request was
// vouched for; one that was not has a time of its own to take it whole.
TEST(HttpServeLimits, AReplyThatKeepsMovingIsCutOnlyWhenNotVouchedFor) {
  constexpr size_t size = 8 << 20;
  ServeLimits limits = shortLimits();
  limits.stall =
      std::chrono::milliseconds(1500);  // a busy machine may starve the reader for a while
  limits.unvouchedReply = std::chrono::milliseconds(1000);
  const std::string port = serveInBackground(
      [](HttpRequest& req, HttpResponse& res) {
        req.vouched = req.path == "/vouched";
        res.body.assign(size, 'b');
      },
      limits);
  for (const bool vouched : {true, false}) {
    SCOPED_TRACE(vouched ? "vouched for" : "not vouched for");
    asio::io_context io;
    tcp::socket sock(io);
    sock.open(tcp::v4());
    sock.set_option(asio::socket_base::receive_buffer_size(32768));
    sock.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(port))));
    asio::write(sock, asio::buffer(std::string(vouched ? "GET /vouched" : "GET /") +
                                   " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // Read slowly: far longer in all than the stall limit, never a stall that long.
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    char buf[262144];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (vouched) {
      EXPECT_GT(secondsSince(start), 2.0);
      ASSERT_GT(got.size(), size);
      EXPECT_EQ(got.substr(got.size() - size), std::string(size, 'b'));
    } else {
      EXPECT_GT(secondsSince(start), 0.9);
      EXPECT_LT(got.size(), size);
    }
  }
}

// Requests sent ahead on one connection cost the server one reply each only
// for a client whose requests were vouched for.
TEST(HttpServeLimits, AClientThatProvedNothingGetsOneReplyAConnection) {
  const std::string port = serveInBackground(
      [](HttpRequest& req, HttpResponse& res) {
        req.vouched = req.path == "/vouched";
        res.body = "ok";
      },
      shortLimits());
  for (const std::string path : {"/vouched", "/"}) {
    SCOPED_TRACE(path);
    asio::io_context io;
    tcp::socket sock = connectTo(io, port);
    std::string requests;
    for (int i = 0; i < 3; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(sock, asio::buffer(requests));
    std::string got = readUntilClosed(sock, 2000);
    size_t replies = 0;
    for (size_t at = got.find("HTTP/1.1 200 "); at != std::string::npos;
         at = got.find("HTTP/1.1 200 ", at + 1))
      ++replies;
    EXPECT_EQ(replies, path == "/" ? 1u : 3u) << got;
  }
}

// A client may connect and send its request a moment later: a newcomer at
// the cap does not cut it meanwhile, but waits its turn.
TEST(HttpServeLimits, AClientAboutToSendIsNotCutForANewcomer) {
  ServeLimits limits = shortLimits();
  limits.maxConnections = 1;
  limits.firstHeader = limits.header = std::chrono::seconds(30);
  const std::string port = serveInBackground(replyOK, limits);
  asio::io_context io;
  tcp::socket first = connectTo(io, port);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tcp::socket newcomer = connectTo(io, port);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  asio::write(newcomer, asio::buffer(request));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  asio::write(first, asio::buffer(request));
  EXPECT_THAT(readUntilClosed(first, 5000), ::testing::EndsWith("\r\n\r\nok"));
  EXPECT_THAT(readUntilClosed(newcomer, 5000), ::testing::EndsWith("\r\n\r\nok"));
}

TEST(HttpServeLimits, AKeptAliveConnectionHasTheLongerHeaderLimit) {
  ServeLimits limits = shortLimits();
  limits.header = limits.stall = std::chrono::milliseconds(3000);
  const std::string port = serveInBackground(replyVouchedOK, limits);
  asio::io_context io;
  tcp::socket sock = connectTo(io, port);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(sock, asio::buffer(request));
  char buf[4096];
  ASSERT_GT(sock.read_some(asio::buffer(buf)), 0u);
  // Idle far past the first header's limit, well within the later ones'.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  asio::write(sock,
              asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  EXPECT_THAT(readUntilClosed(sock, 5000), ::testing::StartsWith("HTTP/1.1 200 "));
}

// Serves "/slow" only once `release` is set, every other path at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(HttpServeLimits, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  struct Case {
    const char* occupant;   // what the connection holding the one slot did
    std::string sent;       // its bytes
    bool readsReply;        // it waits for a whole reply before the newcomer comes
    bool keptOpen;          // it may not be closed: its request is under way
    bool midReply = false;  // it is closed in the middle of its reply
  };
  const Case cases[] = {
      {"connected and sent nothing", "", false, false},
      {"sent half a header", "GET / HTTP/1.1\r\n", false, false},
      {"idles between requests", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, false},
      {"waits for a reply", "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", false, true},
      // Its request was vouched for by no one.
      {"is not taking its reply", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occupant);
    auto gate = std::make_shared<Gate>();
    ServeLimits limits = shortLimits();
    limits.maxConnections = 1;
    // Longer than the test: only making room can let the newcomer in.
    limits.firstHeader = limits.header = std::chrono::seconds(30);
    const std::string port = serveInBackground(
        [gate](HttpRequest& req, HttpResponse& res) {
          if (req.path == "/slow") {
            std::unique_lock<std::mutex> lock(gate->mu);
            gate->cv.wait(lock, [&] { return gate->open; });
          }
          // Only the client at /big proved nothing.
          req.vouched = req.path != "/big";
          res.body = req.path == "/big" ? std::string(64 << 20, 'b') : "ok";
        },
        limits);
    asio::io_context io;
    tcp::socket occupant = connectTo(io, port);
    if (!c.sent.empty()) asio::write(occupant, asio::buffer(c.sent));
    if (c.readsReply) {
      char buf[4096];
      ASSERT_GT(occupant.read_some(asio::buffer(buf)), 0u);
    }
    // Accepted and reading by now, or the newcomer would simply come first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto start = std::chrono::steady_clock::now();
    tcp::socket newcomer = connectTo(io, port);
    asio::write(
        newcomer,
        asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    if (c.keptOpen) {
      EXPECT_EQ(readUntilClosed(newcomer, 500), "<timed out>") << "served past a request under way";
      gate->release();
      EXPECT_THAT(readUntilClosed(occupant, 5000), ::testing::StartsWith("HTTP/1.1 200 "));
      EXPECT_THAT(readUntilClosed(newcomer, 5000), ::testing::EndsWith("\r\n\r\nok"));
    } else {
      EXPECT_THAT(readUntilClosed(newcomer, 5000), ::testing::EndsWith("\r\n\r\nok"));
      EXPECT_LT(secondsSince(start), 2.0);
      // Closed without a word, whatever it had sent, or in the middle of its reply.
      const std::string left = readUntilClosed(occupant, 1000);
      EXPECT_THAT(left, Not(::testing::HasSubstr("<timed out>")));
      EXPECT_LT(left.size(), size_t{64} << 20);
      if (!c.midReply) {
        EXPECT_EQ(left, "");
      }
      gate->release();
    }
  }
}

TEST(HttpServeLimits, TheConnectionWaitingLongestGoesFirst) {
  ServeLimits limits = shortLimits();
  limits.maxConnections = 3;
  limits.firstHeader = limits.header = std::chrono::seconds(30);
  const std::string port = serveInBackground(replyVouchedOK, limits);
  asio::io_context io;
  std::vector<tcp::socket> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(connectTo(io, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The oldest one turns busy and idle again: its wait starts anew.
  asio::write(waiting[0], asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  char buf[4096];
  ASSERT_GT(waiting[0].read_some(asio::buffer(buf)), 0u);

  for (int next : {1, 2, 0}) {
    SCOPED_TRACE(next);
    tcp::socket newcomer = connectTo(io, port);
    asio::write(
        newcomer,
        asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    EXPECT_THAT(readUntilClosed(newcomer, 5000), ::testing::EndsWith("\r\n\r\nok"));
    EXPECT_EQ(readUntilClosed(waiting[next], 1000), "");
  }
}

TEST(HttpServeLimits, AClientThatStopsReadingFreesItsSlot) {
  ServeLimits limits = shortLimits();
  limits.maxConnections = 1;
  limits.firstHeader = limits.header = std::chrono::seconds(30);
  const std::string port = serveInBackground(
      [](HttpRequest& req, HttpResponse& res) {
        req.vouched = true;  // only the stall limit may cut it
        res.body.assign(req.path == "/big" ? 64 << 20 : 2, 'x');
      },
      limits);
  asio::io_context io;
  tcp::socket stuck = connectTo(io, port);
  asio::write(stuck, asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: x\r\n\r\n")));
  pollfd replying{stuck.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&replying, 1, 30000), 1) << "the big reply did not start";

  tcp::socket next = connectTo(io, port);
  asio::write(next,
              asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  // Without the stall limit this would wait for ever: the one slot is the stuck reply's.
  EXPECT_THAT(readUntilClosed(next, 20000), ::testing::EndsWith("\r\n\r\nxx"));
}

}  // namespace
}  // namespace host
