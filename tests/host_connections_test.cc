// Connections against the real host: idle and half-open sockets, clients
// without the token that do not read, stalled downloads at the cap, over-long
// headers, a request that names the host twice.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/wait.h"

namespace {

namespace asio = boost::asio;
using itest::HttpCall;
using tcp = asio::ip::tcp;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A descriptor the test owns; closed when dropped.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Raises this process's own soft limit on descriptors as far as it goes; returns it.
rlim_t RaiseOwnDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
  (void)::getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

class HostConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("root/a.txt", "a");
    itest::HostOptions opt;
    // A soft limit of 256, as on many desktops: 300 sockets would exhaust it
    // unless the host raises it.
    if (::access("/usr/bin/prlimit", X_OK) == 0) opt.nofileSoft = 256;
    StartHost(opt);
  }

  void StartHost(itest::HostOptions opt) {
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ =
        std::make_unique<itest::HostProcess>(std::vector<std::string>{dir_.path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    base_ = *url;
    port_ = base_.substr(base_.rfind(':') + 1);
  }

  // A GET with the access token, which closes its connection once answered.
  std::string RequestWithToken(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ +
           "\r\nAuthorization: Bearer " + host_->Token() + "\r\nConnection: close\r\n\r\n";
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

  // How many of `socks` the host has answered or closed.
  static size_t LetGo(const std::vector<std::unique_ptr<tcp::socket>>& socks) {
    size_t n = 0;
    for (const auto& sock : socks) {
      pollfd p{sock->native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) ++n;
    }
    return n;
  }

  itest::TempDir dir_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string base_, port_;
  asio::io_context io_;
};

TEST_F(HostConnectionsTest, ThreeHundredSilentSocketsDoNotStopAClient) {
  std::vector<std::unique_ptr<tcp::socket>> idle;
  idle.reserve(300);
  for (int i = 0; i < 300; ++i) idle.push_back(Connect());
  // Some send half a header and stop there.
  for (int i = 0; i < 300; i += 3)
    asio::write(*idle[i], asio::buffer(std::string("GET /api/list HTTP/1.1\r\n")));

  auto list = itest::HttpGet(base_, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  EXPECT_EQ(list->status, 200);
  auto page = itest::HttpGet(base_, "/");
  ASSERT_TRUE(page.ok()) << page.text();
  EXPECT_EQ(page->status, 200);
  // Served while every silent socket still holds its place: none had to time
  // out and make room first.
  EXPECT_EQ(LetGo(idle), 0u) << "of " << idle.size() << " were let go before the client was served";

  // A few seconds is all a first header gets: the half ones are told, the silent ones let go.
  EXPECT_THAT(ReadAll(*idle[0], itest::kEventDeadline),
              AllOf(StartsWith("HTTP/1.1 408 "),
                    HasSubstr("cannot read request: expected the whole header within 5s\n")));
  EXPECT_EQ(ReadAll(*idle[1], itest::kEventDeadline), "");
}

// A client that never finishes its header holds a slot only until a newer
// client needs it: a normal request gets in at once however many keep coming,
// and the host's descriptors stay bounded.
TEST_F(HostConnectionsTest, ThousandsOfHalfOpenConnectionsDoNotKeepAClientOut) {
  constexpr size_t kHalfOpen = 5000;
  // Past the host's cap of 512 connections by far, or no connection need make room.
  constexpr size_t kLeastHeld = 1500;
  const rlim_t own = RaiseOwnDescriptorLimit();
  if (own < kLeastHeld + 100)
    GTEST_SKIP() << "this process may open only " << own << " descriptors";
  const size_t held = std::min<size_t>(kHalfOpen, own - 100);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port_)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string half = "GET /api/list HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\n";

  std::atomic<size_t> opened{0};
  std::atomic<bool> failed{false};
  std::mutex floodMu;
  std::deque<Fd> flood;  // the oldest first
  std::thread attacker([&] {
    for (size_t i = 0; i < kHalfOpen && !failed; ++i) {
      Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
      if (sock.fd < 0 ||
          ::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
          ::send(sock.fd, half.data(), half.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(half.size())) {
        failed = true;
        break;
      }
      std::lock_guard<std::mutex> lock(floodMu);
      // With fewer descriptors than connections, the oldest one is let go first.
      if (flood.size() == held) flood.pop_front();
      flood.push_back(std::move(sock));
      ++opened;
    }
  });
  // Half-open connections the host has answered: only their own header
  // deadline does that, which is how a host that does not make room lets a
  // client in at last.
  auto answered = [&] {
    std::lock_guard<std::mutex> lock(floodMu);
    size_t n = 0;
    for (const Fd& sock : flood) {
      char c;
      if (::recv(sock.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) ++n;
    }
    return n;
  };

  // Normal requests while the half-open ones keep coming, each served before
  // any of those had to time out to make room.
  for (size_t mark : {size_t{1000}, size_t{2500}, size_t{4000}}) {
    while (opened < mark && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto list = itest::HttpGet(base_, "/api/list");
    ASSERT_TRUE(list.ok()) << list.text();
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(answered(), 0u) << "half-open connections timed out before a client with " << mark
                              << " of them was served";
  }
  const size_t hostDescriptors = OpenDescriptors(host_->pid());
  attacker.join();
  ASSERT_FALSE(failed) << "could not open half-open connection " << opened;

  // The cap, the few being closed to make room, the listener, log and drivers' pipes.
  EXPECT_LT(hostDescriptors, 700u);
  // The oldest of those still held were closed to make room, without a word;
  // a header's own deadline would have answered 408.
  for (size_t i = 0; i < 100; ++i) {
    pollfd p{flood[i].fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "connection " << i << " still open";
    char c;
    EXPECT_EQ(::recv(flood[i].fd, &c, 1, 0), 0) << "connection " << i << " was answered";
  }
}

// Clients that have not shown the token hold their slots only while they read:
// a reply they leave lying is dropped after a few seconds, and may be cut at
// once to let in a client that has the token. That the cut, not the end of a
// linger, lets it in is shown by the server's own test of room made at the cap
// (AtTheCapTheLongestWaitingConnectionMakesRoom), whose linger outlasts it.
TEST_F(HostConnectionsTest, ClientsWithoutTheTokenThatDoNotReadLeaveRoomForThoseWithIt) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/prlimit";
  // The cap of 64 connections of a host given 128 descriptors: few, so that
  // the clients fill it.
  constexpr size_t kClients = 64;
  constexpr int kPipelined = 400;
  if (RaiseOwnDescriptorLimit() < kClients + 100) GTEST_SKIP() << "too few descriptors";
  struct Case {
    const char* what;
    std::string request;
  };
  const std::string host = "Host: 127.0.0.1:" + port_ + "\r\n";
  const Case cases[] = {
      {"the page", "GET / HTTP/1.1\r\n" + host + "\r\n"},
      {"the API without the token", "GET /api/list HTTP/1.1\r\n" + host + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    itest::HostOptions opt;
    opt.nofileSoft = opt.nofileHard = 128;
    StartHost(opt);
    std::string pipelined;
    for (int i = 0; i < kPipelined; ++i) pipelined += c.request;
    std::vector<Fd> flood;
    flood.reserve(kClients);
    for (size_t i = 0; i < kClients; ++i) {
      flood.emplace_back(itest::ConnectLoopback(port_, 8 << 10));
      ASSERT_GE(flood.back().fd, 0) << "could not connect client " << i;
      // Replies to more than the socket buffers hold: the host is left writing.
      ASSERT_EQ(::send(flood.back().fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(pipelined.size()))
          << "client " << i;
    }
    // Every client has been answered: the host holds the cap with
    // connections whose clients read nothing.
    ASSERT_TRUE(itest::WaitUntil(
        [&] {
          return std::all_of(flood.begin(), flood.end(), [](const Fd& f) {
            pollfd p{f.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
          });
        },
        itest::kEventDeadline, "every client answered or cut"));
    for (int i = 0; i < 3; ++i) {
      const itest::RawReply r =
          itest::RawRequest(port_, RequestWithToken("/api/list"), itest::kEventDeadline);
      EXPECT_THAT(r.text, StartsWith("HTTP/1.1 200 ")) << "request " << i;
    }
  }
}

// At the cap, with every other slot held by a download its client has
// stopped reading, requests that come together are served one after another:
// none is closed to admit the next before it was read.
TEST_F(HostConnectionsTest, AtTheCapARequestThatHasComeIsNeverClosedForTheNext) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/prlimit";
  constexpr int kStalled = 63;
  constexpr int kTogether = 20;
  dir_.Write("root/big.bin", std::string(16 << 20, 'b'));
  itest::HostOptions opt;
  // Half of 128 descriptors: a cap of 64 connections.
  opt.nofileSoft = opt.nofileHard = 128;
  StartHost(opt);
  ASSERT_TRUE(host_->WaitForLog("Auto-loaded root driver")) << host_->Log();
  auto list = itest::HttpGet(base_, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  const std::string big = itest::RowNamed(itest::RowsOf(list->body), "big.bin").handle;
  ASSERT_FALSE(big.empty()) << list->body;

  std::vector<Fd> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.emplace_back(itest::ConnectLoopback(port_, 64 << 10));
    const std::string req = RequestWithToken("/api/data?handle=" + big);
    ASSERT_EQ(::send(stalled.back().fd, req.data(), req.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(req.size()));
    // Its first bytes have come: the download is under way, and stays so.
    pollfd p{stalled.back().fd, POLLIN, 0};
    ASSERT_EQ(
        ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(itest::kEventDeadline).count())),
        1)
        << "download " << i << " did not start";
  }

  std::vector<std::string> replies(kTogether);
  std::vector<std::thread> clients;
  clients.reserve(kTogether);
  for (int i = 0; i < kTogether; ++i) {
    clients.emplace_back([&, i] {
      replies[i] =
          itest::RawRequest(port_, RequestWithToken("/api/list"), itest::kEventDeadline).text;
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kTogether; ++i)
    EXPECT_THAT(replies[i], StartsWith("HTTP/1.1 200 ")) << "request " << i;
}

TEST_F(HostConnectionsTest, TwoHostHeadersGet400) {
  HttpCall call;
  call.target = "/api/list";
  call.headers = {{"Host", "127.0.0.1:" + port_}, {"Host", "evil.test"}};
  auto r = itest::HttpDo(base_, call);
  ASSERT_TRUE(r.ok()) << r.text();
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "cannot read request: expected one Host header, got 2\n");
  // One is served as ever.
  call.headers = {{"Host", "127.0.0.1:" + port_}};
  r = itest::HttpDo(base_, call);
  ASSERT_TRUE(r.ok()) << r.text();
  EXPECT_EQ(r->status, 200);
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
    asio::write(*sock,
                asio::buffer("GET /api/list HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\n" +
                             c.fields + "\r\n"),
                ec);
    const std::string reply = ReadAll(*sock, itest::kEventDeadline);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 431 ")) << c.what;
    EXPECT_THAT(
        reply,
        HasSubstr("cannot read request: expected a header of at most 65536 bytes, got more\n"))
        << c.what;
  }
  // The host goes on serving.
  auto list = itest::HttpGet(base_, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  EXPECT_EQ(list->status, 200);
}

}  // namespace
