#include "host/http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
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
#include <string_view>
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
// at once; gives up after half a minute of silence.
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
    if (::poll(&p, 1, 30000) <= 0) return got + "<timed out>";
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

// Connects `sock` and sends `bytes`; connects and sends again when the client
// was kept from running for half of `limit` in between, as the server may then
// rightly have taken it for a silent one. Returns when the kept try began,
// before it connected: no limit the server set on it can have started earlier.
std::chrono::steady_clock::time_point connectAndSend(asio::io_context& io, const std::string& port,
                                                     const std::string& bytes,
                                                     std::chrono::milliseconds limit,
                                                     tcp::socket& sock) {
  for (int tries = 1;; ++tries) {
    const auto start = std::chrono::steady_clock::now();
    sock = connectTo(io, port);
    asio::write(sock, asio::buffer(bytes));
    if (std::chrono::steady_clock::now() - start < limit / 2 || tries == 10) return start;
  }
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

// What arrives until it ends with `suffix`, on a connection kept open; with
// "<timed out>" after `limit` of silence, or once the server closes.
std::string readUntilEndsWith(tcp::socket& sock, std::string_view suffix, int limitMs) {
  std::string got;
  char buf[4096];
  while (!got.ends_with(suffix)) {
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, limitMs) <= 0) return got + "<timed out>";
    const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
    if (n <= 0) return got + "<closed>";
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Silence that only a server that never answers leaves: a loaded machine may
// be slow, never this slow.
constexpr int kPatienceMs = 30000;

// Limits that no test outlasts: a test sets short only the one it is about,
// so that a client or server starved for a moment trips no other.
ServeLimits patientLimits() {
  ServeLimits limits;
  limits.firstHeader = limits.header = limits.stall = limits.unvouchedReply = limits.linger =
      std::chrono::hours(1);
  limits.maxConnections = 8;
  return limits;
}

void replyOK(HttpRequest&, HttpResponse& res) { res.body = "ok"; }
// The same for a client who proved who it is, whose connection is kept alive.
void replyVouchedOK(HttpRequest& req, HttpResponse& res) {
  req.vouched = true;
  res.body = "ok";
}

TEST(HttpServeLimits, AHeaderMustArriveWholeBeforeItsDeadline) {
  ServeLimits limits = patientLimits();
  limits.firstHeader = std::chrono::milliseconds(400);
  const std::string port = serveInBackground(replyOK, limits);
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
    tcp::socket sock(io);
    const auto start = connectAndSend(io, port, c.sent, limits.firstHeader, sock);
    if (c.dripped) {
      // Drips for far longer than the deadline, until the server answers: it
      // must do so while bytes keep coming, however slowly it runs.
      bool answered = false;
      boost::system::error_code ec;
      for (int i = 0; i < kPatienceMs / 100 && !answered && !ec; ++i) {
        // Only the pace under test: a slower drip is no more of a header.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pollfd p{sock.native_handle(), POLLIN, 0};
        answered = ::poll(&p, 1, 0) == 1;
        if (!answered) asio::write(sock, asio::buffer(std::string("X")), ec);
      }
      EXPECT_TRUE(answered || ec) << "the server waited as long as bytes kept coming";
    }
    const std::string reply = readUntilClosed(sock, kPatienceMs);
    EXPECT_THAT(reply, ::testing::StartsWith(c.want)) << c.what;
    EXPECT_THAT(reply, Not(::testing::HasSubstr("<timed out>"))) << c.what;
    if (!c.want.empty()) {
      EXPECT_THAT(reply, ::testing::HasSubstr(
                             "cannot read request: expected the whole header within 400ms"))
          << c.what;
    }
    // The server's deadline began after `start`: a close before all of it had
    // passed came early.
    EXPECT_GE(secondsSince(start), std::chrono::duration<double>(limits.firstHeader).count())
        << c.what;
  }
}

TEST(HttpServeLimits, ABodyThatStopsFailsItsRead) {
  const std::string port = serveInBackground(
      [](HttpRequest& req, HttpResponse& res) {
        auto body = req.readBody(1000);
        res.body = body.ok() ? "read " + std::string(body->bytes.view()) : "error: " + body.text();
      },
      [] {
        ServeLimits limits = patientLimits();
        limits.stall = std::chrono::milliseconds(400);
        return limits;
      }());
  asio::io_context io;
  tcp::socket sock = connectTo(io, port);
  asio::write(
      sock,
      asio::buffer(std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345")));
  const std::string reply = readUntilClosed(sock, kPatienceMs);
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(reply, ::testing::EndsWith("error: no bytes arrived for 400ms"));
}

// What a client with a small receive buffer reads, slowly, until the server
// closes; how long that took from before it connected, so that no limit the
// server set on the connection began earlier; and the longest the reader
// itself went without reading.
struct SlowRead {
  std::string got;
  double seconds = 0;
  double longestPause = 0;
};

SlowRead readSlowly(const std::string& port, const std::string& target) {
  const auto start = std::chrono::steady_clock::now();
  asio::io_context io;
  tcp::socket sock(io);
  sock.open(tcp::v4());
  sock.set_option(asio::socket_base::receive_buffer_size(32768));
  sock.connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(port))));
  asio::write(sock,
              asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  SlowRead r;
  auto last = std::chrono::steady_clock::now();
  char buf[262144];
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
    const auto now = std::chrono::steady_clock::now();
    r.longestPause = std::max(r.longestPause, std::chrono::duration<double>(now - last).count());
    last = now;
    if (n <= 0) break;
    r.got.append(buf, static_cast<size_t>(n));
  }
  r.seconds = secondsSince(start);
  return r;
}

// A reply that keeps moving is never cut for a client whose request was
// vouched for; one that was not has a time of its own to take it whole.
TEST(HttpServeLimits, AReplyThatKeepsMovingIsCutOnlyWhenNotVouchedFor) {
  constexpr size_t size = 8 << 20;
  ServeLimits limits = patientLimits();
  limits.stall = std::chrono::milliseconds(1500);
  limits.unvouchedReply = std::chrono::milliseconds(1000);
  const std::string port = serveInBackground(
      [](HttpRequest& req, HttpResponse& res) {
        req.vouched = req.path == "/vouched";
        res.body.assign(size, 'b');
      },
      limits);
  {
    SCOPED_TRACE("vouched for");
    // Read slowly: far longer in all than either limit, never a stall that
    // long. A reader that was itself kept from running for half the stall
    // limit may rightly have been cut: only a try without such a pause counts.
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
      const SlowRead r = readSlowly(port, "/vouched");
      if (r.longestPause >= 0.75 && r.got.size() <= size) continue;
      judged = true;
      EXPECT_GT(r.seconds, 2.0);
      ASSERT_GT(r.got.size(), size)
          << "cut after " << r.seconds << " s; longest pause " << r.longestPause << " s";
      EXPECT_EQ(r.got.substr(r.got.size() - size), std::string(size, 'b'));
    }
    EXPECT_TRUE(judged) << "the reader never ran without a pause of half the stall limit";
  }
  {
    SCOPED_TRACE("not vouched for");
    const SlowRead r = readSlowly(port, "/");
    EXPECT_GE(r.seconds, std::chrono::duration<double>(limits.unvouchedReply).count());
    EXPECT_LT(r.got.size(), size);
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
      patientLimits());
  for (const std::string path : {"/vouched", "/"}) {
    SCOPED_TRACE(path);
    asio::io_context io;
    tcp::socket sock = connectTo(io, port);
    // The last one ends the connection once it is answered.
    std::string requests;
    for (int i = 0; i < 2; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    requests += "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    asio::write(sock, asio::buffer(requests));
    std::string got = readUntilClosed(sock, kPatienceMs);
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
  ServeLimits limits = patientLimits();
  limits.maxConnections = 1;
  // Far longer than the moment it waits, however long a busy machine makes that.
  limits.quietGrace = std::chrono::seconds(30);
  const std::string port = serveInBackground(replyOK, limits);
  asio::io_context io;
  tcp::socket first = connectTo(io, port);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tcp::socket newcomer = connectTo(io, port);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  asio::write(newcomer, asio::buffer(request));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  asio::write(first, asio::buffer(request));
  EXPECT_THAT(readUntilClosed(first, kPatienceMs), ::testing::EndsWith("\r\n\r\nok"));
  EXPECT_THAT(readUntilClosed(newcomer, kPatienceMs), ::testing::EndsWith("\r\n\r\nok"));
}

TEST(HttpServeLimits, AKeptAliveConnectionHasTheLongerHeaderLimit) {
  ServeLimits limits = patientLimits();
  limits.firstHeader = std::chrono::milliseconds(400);
  const std::string port = serveInBackground(replyVouchedOK, limits);
  asio::io_context io;
  tcp::socket sock(io);
  connectAndSend(io, port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", limits.firstHeader, sock);
  char buf[4096];
  ASSERT_GT(sock.read_some(asio::buffer(buf)), 0u);
  // Idle far past the first header's limit; a slower machine idles longer still.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  asio::write(sock,
              asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  EXPECT_THAT(readUntilClosed(sock, kPatienceMs), ::testing::StartsWith("HTTP/1.1 200 "));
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

// `request` `times` times over, sent ahead without waiting for a reply.
std::string pipelined(const std::string& request, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += request;
  return all;
}

TEST(HttpServeLimits, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  struct Case {
    const char* occupant;   // what the connection holding the one slot did
    std::string sent;       // its bytes
    bool readsReply;        // it waits for a whole reply before the newcomer comes
    bool keptOpen;          // it may not be closed: its request is under way
    bool answered = false;  // it was sent some or all of a reply before it was closed
  };
  const Case cases[] = {
      {"connected and sent nothing", "", false, false},
      {"sent half a header", "GET / HTTP/1.1\r\n", false, false},
      {"idles between requests", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, false},
      {"waits for a reply", "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", false, true},
      // Its request was vouched for by no one.
      {"is not taking its reply", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", false, false, true},
      // Its one reply sent, its requests sent ahead are read and dropped for
      // longer than the test: only a cut lets the newcomer in.
      {"lingers after its one reply, reading nothing",
       pipelined("GET /once HTTP/1.1\r\nHost: x\r\n\r\n", 400), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occupant);
    auto gate = std::make_shared<Gate>();
    // Every limit longer than the test: only making room can let the newcomer in.
    ServeLimits limits = patientLimits();
    limits.maxConnections = 1;
    const std::string port = serveInBackground(
        [gate](HttpRequest& req, HttpResponse& res) {
          if (req.path == "/slow") {
            std::unique_lock<std::mutex> lock(gate->mu);
            gate->cv.wait(lock, [&] { return gate->open; });
          }
          // Only the clients at /big and /once proved nothing.
          req.vouched = req.path != "/big" && req.path != "/once";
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

    tcp::socket newcomer = connectTo(io, port);
    asio::write(
        newcomer,
        asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    if (c.keptOpen) {
      EXPECT_EQ(readUntilClosed(newcomer, 500), "<timed out>") << "served past a request under way";
      gate->release();
      EXPECT_THAT(readUntilClosed(occupant, kPatienceMs), ::testing::StartsWith("HTTP/1.1 200 "));
      EXPECT_THAT(readUntilClosed(newcomer, kPatienceMs), ::testing::EndsWith("\r\n\r\nok"));
    } else {
      EXPECT_THAT(readUntilClosed(newcomer, kPatienceMs), ::testing::EndsWith("\r\n\r\nok"));
      // Closed without a word, whatever it had sent, or in the middle of its
      // reply: before the newcomer was let in, so the end has come by now.
      const std::string left = readUntilClosed(occupant, 1000);
      EXPECT_THAT(left, Not(::testing::HasSubstr("<timed out>")));
      EXPECT_LT(left.size(), size_t{64} << 20);
      if (!c.answered) {
        EXPECT_EQ(left, "");
      }
      gate->release();
    }
  }
}

TEST(HttpServeLimits, TheConnectionWaitingLongestGoesFirst) {
  // Only making room closes a waiting connection within the test.
  ServeLimits limits = patientLimits();
  limits.maxConnections = 3;
  limits.quietGrace = std::chrono::milliseconds(100);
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
  // Past the quiet grace every one of them may be closed: the order alone decides.
  std::this_thread::sleep_for(3 * limits.quietGrace);

  // Each newcomer stays, kept alive and idle: the next one must make room
  // too, and still picks the connection that has waited longest.
  std::vector<tcp::socket> newcomers;
  for (int next : {1, 2, 0}) {
    SCOPED_TRACE(next);
    newcomers.push_back(connectTo(io, port));
    asio::write(newcomers.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_THAT(readUntilEndsWith(newcomers.back(), "\r\n\r\nok", kPatienceMs),
                ::testing::EndsWith("\r\n\r\nok"));
    // Shut down before the newcomer was let in.
    EXPECT_EQ(readUntilClosed(waiting[next], 1000), "");
  }
}

TEST(HttpServeLimits, AClientThatStopsReadingFreesItsSlot) {
  ServeLimits limits = patientLimits();
  limits.maxConnections = 1;
  limits.stall = std::chrono::milliseconds(400);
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
  EXPECT_THAT(readUntilClosed(next, kPatienceMs), ::testing::EndsWith("\r\n\r\nxx"));
}

}  // namespace
}  // namespace host
